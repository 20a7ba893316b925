#!/usr/bin/python3
"""Writes the hand-made seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Run with Debian's /usr/bin/python3 (it needs the lzo module of python3-lzo). The seeds
follow the input layouts described at the top of each fuzz/targets/<target>_fuzz.cpp.
"""
import os
import struct
import zlib

import lzo

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = bytes((i * 7 + 3) & 0xFF for i in range(1024))  # the targets' fixed shared key


def word(n):
    return struct.pack("<I", n)


def rc4(data, key=KEY):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % 256]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def enciphered(text, width):
    """The stored form of a useraccess.con field (filler of zeros after the text)."""
    raw = text.encode()[: width - 1].ljust(width, b"\0")
    return rc4(raw).hex().upper()


def text(s):
    b = s.encode() + b"\0"
    return word(len(b)) + b


def strings(items):
    out = word(len(items))
    for s in items:
        b = s.encode() if isinstance(s, str) else s
        out += word(len(b) + 1) + b + b"\0"
    return out


def transfer(data):
    if not data:
        return word(0)
    packed = lzo.compress(data, 1, False)
    return word(len(data)) + word(len(packed)) + word(zlib.adler32(packed)) + packed


SETTINGS = open(os.path.join(HERE, "../tests/settings/golden/orvane.con.first"), "rb").read()

seeds = {}

seeds["wire"] = {
    # count-1, ops, stream: word, text (keep 255), byte, text (keep 0)
    "items": bytes([3, 0, 2 | (3 << 2), 1, 2]) + word(0xBABE0001) + text("map_list.con")
    + b"\x07" + text("x" * 40),
    "long_text": bytes([0, 2 | (3 << 2)]) + word(600) + b"y" * 600,
    "refused_length": bytes([1, 2, 0]) + word(70000) + b"z" * 16,
    "raw_bytes": bytes([2, 3 | (5 << 2), 0, 1]) + b"0123456789abcde" + word(7) + b"\x01",
}

seeds["transfer"] = {
    "as_is": b"\x00" + transfer(SETTINGS),
    "empty": b"\x00" + word(0),
    "refusal": b"\x00" + word(0xBEEFBABE),
    "checked": b"\x01" + struct.pack("<I", len(SETTINGS))[:3] + lzo.compress(SETTINGS, 1, False),
    "true_length": b"\x02" + lzo.compress(b"abc" * 300, 1, False),
    "compressed_here": b"\x03" + SETTINGS[:600],
    "bad_checksum": b"\x00" + word(5) + word(6) + word(1) + b"\x11hello",
}

seeds["login"] = {
    "admin": b"\x01admin\nSecret\n\x24",
    "bad_password": b"\x01admin\nwrong\n\x24",
    "other_version": b"\x01maps\nmappw\n\x23",
    "disabled": b"\x01off\noffpw\n\x24",
    "no_rights": b"\x01none\nnonepw\n\x24",
    "slots_full": b"\x03maps\nmappw\n\x24",
    "already_in": b"\x0dmaps\nmappw\n\x24",
    "multi_login": b"\x05multi\nmultipw\n\x24",
    "raw": b"\x00" + rc4(b"admin".ljust(32, b"\0")) + rc4(b"Secret".ljust(32, b"\0")) + b"\x24",
    "cut_off": b"\x00" + rc4(b"admin".ljust(32, b"\0"))[:20],
}


def account(name, password, keyhash, access, active, plain=False):
    if plain:
        return "%s,%s,%s,%d,%d\n" % (name, password, keyhash, access, active)
    return "%s,%s,%s,%d,%d\n" % (enciphered(name, 32), enciphered(password, 32),
                                 enciphered(keyhash, 33), access, active)


seeds["accounts"] = {
    "plain": (account("alpha", "beta", "gamma", 7, 1, True)
              + account("admin", "Secret", "0" * 32, 4294967295, 1, True)).encode(),
    "enciphered": (account("admin", "Secret", "0123456789abcdef0123456789abcdef", 4294967295, 1)
                   + account("maps", "mappw", "", 64, 0)).encode(),
    "mixed": (account("bob", "pw", "x", 64, 1) + "carol,pw2,,,512,01\n"
              + account("dave", "d", "y", 0, 1, True)).encode(),
    "short_lines": b"a,b,c,d\n,,,,\nx,y,z,1,1 trailing\n",
}

seeds["userlist"] = {
    "add_and_keep": ("newpw\n" + account("admin", "Secret", "0" * 32, 4294967295, 1)
                     + account("zed", "zpw", "z", 64, 1)).encode(),
    "grant_refused": (b"\x01" + b"pw\n" + account("mallory", "m", "", 1, 1).encode()),
    "update": (b"\x02" + b"pw\n" + account("eve", "new", "e", 512, 0).encode()
               + account("Bob", "b", "", 64, 1).encode()),
    "plain_refused": b"\x00" + b"x,y\n" + account("plain", "p", "k", 64, 1, True).encode(),
}

seeds["settings"] = {
    "first_start": b"\x10" + SETTINGS,
    "first_start_logged": b"\x14" + SETTINGS,
    "client_upload": b"\x19" + b"game.serverName \"My Server\"\ngame.serverMaxPlayers 99\n"
    b"admin.voteMapMajority 0.29\ngame.serverWelcomeMessage 0 \"Hello_there\"\n"
    b"game.setServerWelcomeMessage 1 \"second_line\"\nadmin.toggleGamePause\n",
    "pages": b"\x12\x05" + SETTINGS,
    "bad_values": b"\x10game.serverPort abc\ngame.serverIP 300.1.2.3\n"
    b"game.serverBandwidthChokeLimit 7\nadmin.spawnDelayPenaltyForTK 99.95\n",
}

seeds["schedule"] = {
    "events": b"1623760000,start,daily,a.con,*,1\n1623770000,stop,none,*,*,0\n"
    b"1623780000,restart,weekdays,sub/b.con,*,1\n",
    "duplicates": b"5,start,mon,*,*,1\n5,stop,sat,*,*,1\n6,start,weekends,*,*,1\n",
    "files": b"7,start,daily,../outside.con,link.con,1\n8,start,daily,/etc/passwd,etc/hostname,1\n",
    "broken": b"0,start,daily,*,*,1\n,,,,\n9,start\n10,start,daily,*,*\n",
}


def archive(members, header=True):
    body = b""
    entries = b""
    for name in members:
        n = name.encode()
        entries += word(len(n)) + n + b"\0" * 24
    table_at = (28 + 4) if header else 4
    head = (b"Refractor2 FlatArchive 1.1  " if header else b"") + word(table_at)
    return head + word(len(members)) + entries + body


seeds["map_archive"] = {
    "with_header": archive(["bf1942/levels/berlin/gametypes/conquest.con",
                            "bf1942/levels/berlin/gametypes/ctf.con", "init.con"]),
    "without_header": archive(["x/GAMETYPES/TDM.CON", "x/gametypes/objectivemode.con",
                               "x/gametypes/coop.con"], header=False),
    "damaged": b"Refractor2 FlatArchive 1.1  " + word(40) + word(3) + word(99999) + b"abc",
}

seeds["map_list"] = {
    "rotation": b"berlin conquest bf1942\ngame.setCurrentLevel Berlin GPM_CQ bf1942\n"
    b"game.addLevel Stalingrad GPM_CQ bf1942\n",
    "no_override": b"\ngame.setCurrentLevel Wake GPM_TDM bf1942 extra words\r\n",
    "dash": b"-\nGAME.SETCURRENTLEVEL  El_Alamein   GPM_CTF   xpack1\n",
    "quotes": b"a \"b\" c\r\nd\ngame.setCurrentLevel\n",
}

REPLY = (b"\\gamename\\bfield1942\\gamever\\v1.61\\hostport\\14567\\numplayers\\2"
         b"\\gameId\\bf1942\\mapname\\Berlin Ruins\\gametype\\conquest\\sv_punkbuster\\1"
         b"\\playername_0\\Alice\\team_0\\1\\score_0\\10\\playername_1\\Bob\\team_1\\2"
         b"\\final\\\\queryid\\1.1")

seeds["status_value"] = {
    "info": b"hostport\n" + REPLY,
    "empty_key": b"\n\\\\\\x\\",
    "long_value": b"mapname\n\\mapname\\" + b"m" * 1500 + b"\\gameId\\x",
}


def datagrams(parts):
    return b"".join(struct.pack("<H", len(p)) + p for p in parts)


seeds["status_reply"] = {
    "one_segment": b"\x00" + datagrams([REPLY]),
    "two_segments": b"\x01" + datagrams([b"\\hostport\\14567\\queryid\\1.1",
                                         b"\\numplayers\\0\\final\\\\queryid\\1.2"]),
    "out_of_order": b"\x00" + datagrams([b"\\queryid\\1.2", b"\\final\\\\queryid\\1.1"]),
    "no_final": b"\x01" + datagrams([b"\\queryid\\1.1\\hostport\\1"]),
}

seeds["console"] = {
    "poll_events": b"\x03" + strings([">", "##-- Player Alice joined", "#line one", "continued",
                                      "", ">prompt", "plain"]),
    "poll_no_handler": b"\x01" + strings(["x", "##--", "##-- a"]),
    "command": b"\x00" + strings(["Id:1 - Alice is remote ip: 1.2.3.4:5 hash:abc", "##x",
                                  "##-- kicked"]),
    "cut_off": b"\x02" + word(3) + word(10) + b"abc",
    "huge_count": b"\x01" + word(0xFFFFFFFF) + word(1),
    "zero_inside": b"\x04" + word(1) + word(6) + b"ab\0cd\0",
}

seeds["player_list"] = {
    "two_players": REPLY.replace(b"\\final\\\\queryid\\1.1", b"") + b"\0"
    + b"Id:1 - Alice is remote ip: 10.0.0.1:14567 hash:0123456789abcdef0123456789abcdef\n"
    b"Id:2 - Bob is remote ip: 10.0.0.2:14567\nId:3 - Bot is an AI bot\0ali",
    "parse_error": b"\\numplayers\\1\0Id:1 - x\0x",
    "no_numplayers": b"\\hostport\\1\0Id:1 - A is remote ip: 1.1.1.1:1\0A",
}

seeds["player_parse"] = {
    "lines": b"Id:1 - Alice is remote ip: 10.0.0.1:14567 hash:0123456789abcdef\n"
    b"Id:12 - is remote is remote ip: 1.2.3.4:5\nId:3 - Bot is an AI bot\n"
    b"0  7a1b2c3d4e5f60718293a4b5c6d7e8f9(-) 10.0.0.1:14567 OK   1 5.0 0 (W) Alice\n"
    b"#joined\n continued\n>\n",
}

BAN_LIST = (b'"Alice",10.0.0.5,abc123,*,"admin",1623758400,0,cheating\n'
            b'"Bob",*,key2,0123456789abcdef0123456789abcdef,"op",1,1623758500,spam\n'
            b'"Carol",110.0.0.5,*,*,"admin",5,6,"quoted, reason"\r\n')
GAME_BANS = (b"admin.addAddressToBanList 10.0.0.5:0 Perm\nadmin.addKeyToBanList abc123 Perm\n"
             b"admin.addKeyToBanList key2 Perm\r\n; a comment\n")
PB_BANS = b'[06.15.2021 12.00.00] 0123456789abcdef0123456789abcdef "" "" \r\n\r\n;x\n'

seeds["ban_files"] = {
    "sync_to": b"\x11" + BAN_LIST + b"\0" + GAME_BANS + b"\0" + PB_BANS + b"\0"
    + b"10.0.0.5,abc123,",
    "unban_all": b"\x0f" + BAN_LIST + b"\0" + GAME_BANS + b"\0" + PB_BANS + b"\0"
    + b"110.0.0.5,KEY2,0123456789ABCDEF0123456789ABCDEF",
    "sync_from": b"\x01" + BAN_LIST + b"\0" + GAME_BANS + b"\0" + PB_BANS + b"\0" + b"*,*,*",
    "broken_rows": b"\x02" + b'"x",a\n"y",b,c,d,"e",f,g\n\n",,,,,,,,\n' + b"\0\0\0" + b"a,,",
}

MENU = (b'Kick "for cheating"|kick,[kick]\n'
        b'Ban a day "team killing"|ban,86400,[ban]\n'
        b'Say|"hello all",global,[hello]\n'
        b'Screenshot "pb_sv_getss %pbid %name %keyhash %guid %bfid"|cmd,[ss]\n'
        b'Warn "stop that"|[warn]\n')

seeds["player_menu"] = {
    "kick": b"\x0a" + b"Alice\nkick\n" + MENU,
    "ban": b"\x0b" + b"Alice\nBAN\n" + MENU,
    "command": b"\x0a" + b'Al"ice\r\nss\n' + MENU,
    "warn_nobody": b"\x08" + b"Bob\nwarn\n" + MENU,
    "by_number": b"\x32" + b"Alice\n\n" + MENU,
}

seeds["requests"] = {
    # rights (0: all but bit 12), piece size - 1, what the client sends
    "mixed": bytes([0, 6]) + word(0xBABE0032) + word(0xBABE0023) + text("Bad Player")
    + word(0xBABE000E) + word(0xBABE0010) + transfer(b"a ban line\n") + word(0xBABE0033),
    "bogus_run": bytes([1, 0]) + word(0xBABE0033) * 9 + word(0xBABE0032),
    "refused": bytes([2, 63]) + word(0xBABE002E) + text("quit") + word(0xBABE0012)
    + transfer(b"x,y\n") + word(0xBABE0032),
    "too_long": bytes([0, 3]) + word(0xBABE002C) + word(70000) + b"z" * 16,
}

for target, files in seeds.items():
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
print("seeds written for", len(seeds), "targets")
