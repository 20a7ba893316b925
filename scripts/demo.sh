#!/usr/bin/env bash
# Builds orvaned, orvanectl, orvane-web and the game server simulator, sets up a demo
# server directory under demo/server (the simulator as bf1942_lnxded, the base mod with
# two maps, a first admin account) and runs orvaned -start -restart in the foreground
# against it, with scripted players on the simulated game server (they join over time and
# chat every few seconds).
# Safe to run again: what exists is kept, only the simulator binary is refreshed.
#
# ORVANE_DEMO_PASSWORD sets the admin account's password when the account is created
# (otherwise a random one is made and printed once). ORVANE_BUILD_DIR (default build) and
# ORVANE_JOBS (default: the number of processors) choose the build directory and its jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/${ORVANE_BUILD_DIR:-build}

scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# orvane-web too: the README starts it from the build directory.
cmake --build "$build" -j"${ORVANE_JOBS:-$(nproc)}" --target orvaned gamesim orvanectl orvane-web

server=$root/demo/server
settings=$server/mods/bf1942/settings
levels=$server/mods/bf1942/archives/bf1942/levels
mkdir -p "$settings" "$levels"

# The simulator must be a copy in the server directory (the daemon recognises the game
# server by the directory of its executable). A simulator left running by an earlier demo
# keeps its binary: replacing the file under it would make its executable a deleted one,
# the daemon would not recognise it and would start a second one on the same ports.
sim_pid=$(head -n 1 "$server/bf1942.pid" 2>/dev/null || true)
if [[ $sim_pid =~ ^[0-9]+$ ]] &&
    [ "$(readlink "/proc/$sim_pid/exe" 2>/dev/null)" = "$(cd "$server" && pwd -P)/bf1942_lnxded" ]; then
    echo "The demo game server still runs (pid $sim_pid); orvaned takes it over, its binary is kept."
    # Its scripted players, unless they play already (an old simulator may not know them).
    if ! (cd "$server" && ./bf1942_lnxded --ctl script 2>/dev/null | grep -qx 'script=demo'); then
        (cd "$server" && ./bf1942_lnxded --ctl script demo on >/dev/null 2>&1) || true
    fi
else
    install -m 0755 "$build/gamesim" "$server/bf1942_lnxded"
fi

[ -f "$server/mods/bf1942/init.con" ] || echo "game.setGameMode bf1942" >"$server/mods/bf1942/init.con"

# A map archive: the table position at offset 0, then the table: member count, and per
# member its name length, the name and 24 bytes of sizes and positions (all numbers 32-bit
# little-endian). The demo archives carry only the table of contents.
le32() {
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)) \
        $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"
}
write_archive() { # file member...
    local file=$1
    shift
    {
        le32 4
        le32 $#
        for member in "$@"; do
            le32 ${#member}
            printf '%s' "$member"
            head -c 24 /dev/zero
        done
    } >"$file.tmp"
    mv "$file.tmp" "$file"
}
[ -f "$levels/berlin.rfa" ] || write_archive "$levels/berlin.rfa" \
    bf1942/levels/berlin/init.con \
    bf1942/levels/berlin/GameTypes/Conquest.con \
    bf1942/levels/berlin/GameTypes/TDM.con
[ -f "$levels/el_alamein.rfa" ] || write_archive "$levels/el_alamein.rfa" \
    bf1942/levels/el_alamein/init.con \
    bf1942/levels/el_alamein/GameTypes/Conquest.con \
    bf1942/levels/el_alamein/GameTypes/CTF.con

if [ ! -s "$settings/servermaplist.con" ]; then
    cat >"$settings/servermaplist.con" <<'EOF'
game.setCurrentLevel berlin GPM_CQ bf1942
game.addLevel berlin GPM_CQ bf1942
game.addLevel el_alamein GPM_CQ bf1942
game.addLevel el_alamein GPM_CTF bf1942
EOF
fi

random_text() { # length
    tr -dc 'A-Za-z0-9' </dev/urandom | head -c "$1" || true
}

# The daemon's settings: the game on 127.0.0.1, the console with its own credentials.
if [ ! -s "$settings/orvane.con" ]; then
    cat >"$settings/orvane.con" <<EOF
game.serverName "Orvane Demo"
game.serverIP 127.0.0.1
manager.consoleUsername "demo"
manager.consolePassword "$(random_text 16)"
manager.enableRemoteConsole 1
EOF
fi

# The first admin account, in the plain line form (the daemon enciphers it when it loads
# the file): name, password, keyhash, access mask (all rights), active.
password_note="(set when the account was created; delete demo/ to start over)"
if [ ! -s "$settings/useraccess.con" ]; then
    password=${ORVANE_DEMO_PASSWORD:-$(random_text 12)}
    (umask 077 && printf 'admin,%s,%s,4294967295,1\n' "$password" \
        "$(tr -dc 'a-f0-9' </dev/urandom | head -c 32 || true)" >"$settings/useraccess.con")
    password_note=$password
fi

cat <<EOF

Demo server directory: $server
Admin account:         admin
Password:              $password_note

Connect from another terminal, for example:
  printf '%s\n' 'PASSWORD' | $build/orvanectl --key $settings/orvane.key \\
      --user admin --password-file - get maprotation rotation.txt
  $build/orvanectl --help
Watch the events the daemon sends (game server start, stop and crash; the chat and game
events of the scripted players as the daemon relays them from the game's console):
  printf '%s\n' 'PASSWORD' | $build/orvanectl --key $settings/orvane.key \\
      --user admin --password-file - watch
Make the game server crash and watch the daemon restart it (three crashes within a minute
of their starts make it give up):
  (cd $server && ./bf1942_lnxded --ctl crash exit 3)
Steer the simulated game server through its control socket (see tools/gamesim/README.md):
  (cd $server && ./bf1942_lnxded --ctl players)
  (cd $server && ./bf1942_lnxded --ctl script off)      # the scripted players stop
  (cd $server && ./bf1942_lnxded --ctl script demo on)  # and from the start again
  (cd $server && ./bf1942_lnxded --ctl player add name=\\"Zulu Yankee\\" ip=10.0.0.7)
  (cd $server && ./bf1942_lnxded --ctl help)

Starting orvaned in the foreground (Ctrl-C stops it and the simulated game server):
EOF
# -restart: a crashed game server is started again. +gamesimScript demo goes on to the game
# server's command line at every start, so the scripted players are back after a restart.
exec "$build/orvaned" -path "$server" -start -exit -restart +gamesimScript demo
