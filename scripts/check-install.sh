#!/usr/bin/env bash
# Checks what the build installs and packages: the tree of `cmake --install` in a staging
# directory (files and modes), the Debian package of `cpack -G DEB` (contents, control
# fields, maintainer scripts, lintian without errors or warnings), `systemd-analyze verify`
# of the units, units that name the programs of their prefix (/usr and /usr/local), an
# installation whose generated files the build has not made yet, that the man pages render
# without warnings, the fail2ban jails' configuration and the two alert examples.
#
#   scripts/check-install.sh BUILD_DIR
set -euo pipefail
# (A grep -q at the end of a pipe stops reading at its match and the writer may die of
# SIGPIPE, which pipefail takes for a failure: such greps read all and say nothing instead.)
build=$(cd "${1:?usage: check-install.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "check-install: $*" >&2
    failures=$((failures + 1))
}
note() { echo "check-install: $*"; }

# --- the installed tree ---------------------------------------------------------------------
stage=$work/stage
# The installation makes its generated files (compressed pages, the changelog, the units)
# itself: it works after a build that made none of them (scripts/demo.sh builds only the
# programs it runs).
rm -rf "$build/man" "$build/systemd" "$build/packaging/changelog.Debian.gz"
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "cmake --install failed"
}

# Every file that must be there, with its mode. The pages and the completion of orvanectl
# are someone else's part of the tree: they are expected once their sources exist.
expected=(
    "755 usr/sbin/orvaned"
    "755 usr/bin/orvanectl"
    "755 usr/bin/orvane-gamesim"
    "644 usr/share/man/man8/orvaned.8.gz"
    "644 usr/share/man/man5/orvane.con.5.gz"
    "644 usr/lib/systemd/system/orvaned@.service"
    "755 usr/share/orvane/alerts/webhook-curl"
    "755 usr/share/orvane/alerts/mail-sendmail"
    "644 usr/share/orvane/fail2ban/filter.d/orvaned.conf"
    "644 usr/share/orvane/fail2ban/jail.d/orvaned.conf"
    "644 usr/share/doc/orvane/README"
    "644 usr/share/doc/orvane/copyright"
    "644 usr/share/doc/orvane/examples/instance.conf"
    "644 usr/share/doc/orvane/changelog.Debian.gz"
    "644 usr/share/man/man1/orvane-gamesim.1.gz"
    "644 usr/share/lintian/overrides/orvane"
    "755 usr/bin/orvane-web"
    "644 usr/lib/systemd/system/orvane-web@.service"
    "644 usr/lib/systemd/system/orvane-web.service"
    "644 usr/share/doc/orvane/examples/orvane-web.conf"
    "644 usr/share/orvane/fail2ban/filter.d/orvane-web.conf"
    "644 usr/share/orvane/fail2ban/jail.d/orvane-web.conf"
    "644 usr/share/man/man1/orvane-web.1.gz"
)
if [ -e "$source_dir/man/orvanectl.1" ]; then
    expected+=("644 usr/share/man/man1/orvanectl.1.gz")
else
    note "man/orvanectl.1 is not in the tree yet; not expected"
fi
if [ -e "$source_dir/contrib/bash-completion/orvanectl" ]; then
    expected+=("644 usr/share/bash-completion/completions/orvanectl")
else
    note "contrib/bash-completion/orvanectl is not in the tree yet; not expected"
fi
for entry in "${expected[@]}"; do
    mode=${entry%% *}
    file=${entry#* }
    if [ ! -f "$stage/$file" ]; then
        fail "installed tree: $file is missing"
    elif [ "$(stat -c %a "$stage/$file")" != "$mode" ]; then
        fail "installed tree: $file has mode $(stat -c %a "$stage/$file"), not $mode"
    fi
done
# Nothing else: no stray files, no test programs, nothing outside /usr.
(cd "$stage" && find . -type f | sed 's|^\./||' | sort) >"$work/installed"
printf '%s\n' "${expected[@]#* }" | sort >"$work/expected"
if ! diff -u "$work/expected" "$work/installed" >"$work/tree.diff"; then
    fail "installed tree differs from the expected files:"
    cat "$work/tree.diff" >&2
fi
for binary in usr/sbin/orvaned usr/bin/orvanectl usr/bin/orvane-gamesim; do
    [ -f "$stage/$binary" ] || continue
    file -b "$stage/$binary" | grep '^ELF' >/dev/null || fail "$binary is no ELF program"
done
"$stage/usr/sbin/orvaned" --version | grep -x 'Orvane v2.0 (final)' >/dev/null ||
    fail "the installed orvaned does not print its version"
"$stage/usr/sbin/orvaned" --help | grep -- '--alert-command <program>' >/dev/null ||
    fail "orvaned --help does not list --alert-command"

# --- man pages ------------------------------------------------------------------------------
for page in "$stage"/usr/share/man/man*/*.gz; do
    [ -e "$page" ] || continue
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || true
    [ -z "$out" ] || fail "man -l ${page#"$stage"/}: $out"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | grep '^NAME' >/dev/null ||
        fail "man -l ${page#"$stage"/} renders no NAME section"
done

# --- the systemd units ----------------------------------------------------------------------
# An instance of each template as systemd would load it, its ExecStart pointing at the
# staged program (the unit must name a program that exists), its man pages in the stage.
verify_units() { # stage prefix
    local root=$1 prefix=$2 dir
    dir=$work/units-${prefix//\//_}
    mkdir -p "$dir"
    for pair in "orvaned@:sbin/orvaned" "orvane-web@:bin/orvane-web" "orvane-web:bin/orvane-web"; do
        local unit=${pair%%:*} program=${pair#*:}
        local file=$root$prefix/lib/systemd/system/$unit.service
        [ -f "$file" ] || continue
        grep -q "^ExecStart=$prefix/$program " "$file" ||
            fail "$prefix: $unit.service does not start $prefix/$program: $(grep '^ExecStart=' "$file")"
        if grep -q '@[A-Z_]*@' "$file"; then
            fail "$prefix: $unit.service keeps a template variable: $(grep '@[A-Z_]*@' "$file")"
        fi
        sed "s|=$prefix/$program |=$root$prefix/$program |" "$file" >"$dir/$unit.service"
    done
    for unit in orvaned@check orvane-web@check orvane-web; do
        [ -f "$dir/${unit%check}.service" ] || continue
        if out=$(MANPATH="$root$prefix/share/man" systemd-analyze verify "$dir/$unit.service" 2>&1); then
            [ -z "$out" ] || fail "$prefix: systemd-analyze verify $unit warns: $out"
        else
            fail "$prefix: systemd-analyze verify $unit failed: $out"
        fi
    done
}
verify_units "$stage" /usr
# Installed below /usr/local, the units start the programs there.
local_stage=$work/stage-local
DESTDIR=$local_stage cmake --install "$build" --prefix /usr/local >"$work/install-local.log" 2>&1 || {
    cat "$work/install-local.log" >&2
    fail "cmake --install --prefix /usr/local failed"
}
[ -x "$local_stage/usr/local/sbin/orvaned" ] || fail "/usr/local: no sbin/orvaned"
verify_units "$local_stage" /usr/local
unit=$stage/usr/lib/systemd/system/orvaned@.service
for line in 'Type=notify' 'NotifyAccess=main' 'EnvironmentFile=/etc/orvane/%i.conf' \
    'User=orvane' 'NoNewPrivileges=yes' 'ProtectSystem=strict' 'StateDirectory=orvane/%i' \
    'PrivateTmp=yes' 'ProtectHome=yes' 'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' \
    'WatchdogSec=60'; do
    grep -qxF "$line" "$unit" || fail "the unit lacks the line $line"
done

# --- fail2ban -------------------------------------------------------------------------------
if command -v fail2ban-client >/dev/null && [ -d /etc/fail2ban ]; then
    conf=$work/fail2ban
    cp -r /etc/fail2ban "$conf"
    rm -f "$conf"/jail.d/*.conf "$conf"/jail.d/*.local
    cp "$stage/usr/share/orvane/fail2ban/filter.d/orvaned.conf" "$conf/filter.d/"
    mkdir -p "$work/logs"
    touch "$work/logs/orvaned.log" "$work/logs/syslog"
    # Every jail enabled, reading files of the test.
    sed -e 's|^enabled  = false|enabled  = true|' \
        -e "s|^logpath  = /var/lib/orvane/\*/orvaned.log|logpath  = $work/logs/*.log|" \
        -e "s|^logpath  = /var/log/syslog|logpath  = $work/logs/syslog|" \
        "$stage/usr/share/orvane/fail2ban/jail.d/orvaned.conf" >"$conf/jail.d/orvaned.conf"
    out=$(fail2ban-client -c "$conf" -t 2>&1) || fail "fail2ban-client -t: $out"
    for jail in orvaned orvaned-syslog orvaned-journal; do
        fail2ban-client -c "$conf" -d 2>/dev/null | grep -F "['add', '$jail'," >/dev/null ||
            fail "fail2ban does not load the jail $jail"
    done
else
    fail "fail2ban is not installed (scripts/install-deps.sh installs it)"
fi

# --- the alert examples ---------------------------------------------------------------------
alerts=$stage/usr/share/orvane/alerts
for program in "$alerts"/*; do
    sh -n "$program" || fail "${program#"$stage"/} is no valid shell script"
done
# The mail example with a sendmail that records what it gets.
cat >"$work/sendmail" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >"$work/sendmail.args"
cat >"$work/sendmail.mail"
EOF
chmod 755 "$work/sendmail"
ORVANE_SENDMAIL=$work/sendmail ORVANE_MAIL_TO=admins@example.org ORVANE_MAIL_FROM=o@example.org \
    ORVANE_INSTANCE=main ORVANE_EVENT=crashed ORVANE_EXIT_CODE=3 \
    ORVANE_MESSAGE='Server has crashed (exit code 3)' \
    "$alerts/mail-sendmail" crashed || fail "mail-sendmail failed"
grep -qx -- '-oi -f o@example.org -- admins@example.org' "$work/sendmail.args" 2>/dev/null ||
    fail "mail-sendmail called sendmail with: $(cat "$work/sendmail.args" 2>/dev/null)"
grep -qx 'Subject: \[orvane main\] Server has crashed (exit code 3)' "$work/sendmail.mail" 2>/dev/null ||
    fail "mail-sendmail wrote no subject line"
grep -q '^ORVANE_EXIT_CODE  *3$' "$work/sendmail.mail" 2>/dev/null ||
    fail "mail-sendmail left out the exit code"
# The webhook example against a one-request HTTP server on 127.0.0.1 that checks the JSON.
if command -v curl >/dev/null; then
    cat >"$work/hook.py" <<'EOF'
import http.server, json, sys
class Hook(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers['Content-Length'])))
        with open(sys.argv[1], 'w') as out:
            json.dump({'auth': self.headers.get('Authorization'), 'body': body}, out)
        self.send_response(204)
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Hook)
print(server.server_port, flush=True)
server.timeout = 20
server.handle_request()
EOF
    /usr/bin/python3 "$work/hook.py" "$work/hook.json" >"$work/hook.port" &
    hook=$!
    for _ in $(seq 100); do [ -s "$work/hook.port" ] && break; sleep 0.1; done
    ORVANE_WEBHOOK_URL="http://127.0.0.1:$(cat "$work/hook.port")/hook" \
        ORVANE_WEBHOOK_TOKEN='s3cr"et' ORVANE_INSTANCE=main ORVANE_EXIT_CODE=3 \
        ORVANE_MESSAGE='Server has crashed (exit code 3)' ORVANE_MAP='we"ird\map' \
        "$alerts/webhook-curl" crashed || fail "webhook-curl failed"
    wait "$hook" || true
    /usr/bin/python3 - "$work/hook.json" <<'EOF' || fail "webhook-curl posted the wrong JSON"
import json, sys
got = json.load(open(sys.argv[1]))
want = {'text': '[main] Server has crashed (exit code 3)', 'event': 'crashed',
        'instance': 'main', 'message': 'Server has crashed (exit code 3)',
        'map': 'we"ird\\map', 'exit_code': 3}
assert got['auth'] == 'Bearer s3cr"et', got
assert got['body'] == want, got
EOF
else
    fail "curl is not installed"
fi

# --- the Debian package ---------------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB failed"
}
deb=$(ls "$work"/package/orvane_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "cpack made no orvane_*.deb"
else
    dpkg-deb -c "$deb" | awk '{ print substr($1, 2, 9), $2, $6 }' | sed 's| \./| /|' \
        >"$work/deb.contents"
    for entry in "${expected[@]}"; do
        mode=${entry%% *}
        file=${entry#* }
        want=$([ "$mode" = 755 ] && echo rwxr-xr-x || echo rw-r--r--)
        grep -qxF "$want root/root /$file" "$work/deb.contents" ||
            fail "package: /$file is missing or not $want root/root"
    done
    dpkg-deb -f "$deb" Package | grep -x orvane >/dev/null || fail "package name is not orvane"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 liblzo2-2 libproc2-0 adduser; do
        grep -q "\b$library\b" <<<"$depends" || fail "package does not depend on $library: $depends"
    done
    dpkg-deb -e "$deb" "$work/control"
    for script in postinst prerm postrm; do
        if [ ! -x "$work/control/$script" ]; then
            fail "package has no executable $script"
        else
            sh -n "$work/control/$script" || fail "package $script is no valid shell script"
        fi
    done
    grep -q 'adduser --system --group' "$work/control/postinst" ||
        fail "postinst does not create the system user"
    # The packaged programs are stripped copies of the built ones.
    dpkg-deb -x "$deb" "$work/unpacked"
    "$work/unpacked/usr/sbin/orvaned" --version | grep -x 'Orvane v2.0 (final)' >/dev/null ||
        fail "the packaged orvaned does not run"
    # cpack installs below /usr whatever the build's prefix: so do the packaged units.
    grep -q '^ExecStart=/usr/sbin/orvaned ' "$work/unpacked/usr/lib/systemd/system/orvaned@.service" ||
        fail "the packaged orvaned@.service does not start /usr/sbin/orvaned"
    grep -q '^ExecStart=/usr/bin/orvane-web ' "$work/unpacked/usr/lib/systemd/system/orvane-web@.service" ||
        fail "the packaged orvane-web@.service does not start /usr/bin/orvane-web"
    # The package's scripts leave systemd to the helpers Debian's packages use.
    for script in postinst prerm postrm; do
        if grep -n 'systemctl' "$work/control/$script" | grep -v 'systemctl --system daemon-reload' |
            grep -v '^[0-9]*: *#' | grep . >/dev/null; then
            fail "package $script calls systemctl itself (deb-systemd-invoke does that)"
        fi
    done
    dpkg-deb -f "$deb" Description | grep 'web console' >/dev/null ||
        fail "the package description does not mention the web console"
    # The packaged programs are built hardened: fortified calls, relocations read-only
    # and bound at start.
    for binary in usr/sbin/orvaned usr/bin/orvanectl usr/bin/orvane-web usr/bin/orvane-gamesim; do
        [ -f "$work/unpacked/$binary" ] || continue
        readelf -d "$work/unpacked/$binary" | grep 'BIND_NOW\|FLAGS.*NOW' >/dev/null ||
            fail "$binary is not linked with -z now"
        readelf -lW "$work/unpacked/$binary" | grep GNU_RELRO >/dev/null || fail "$binary has no RELRO"
    done
    # lintian: no errors and no warnings. Its notes (I:) are not failures; among them are
    # spelling notes on the daemon's own log texts, which are kept as they are.
    if command -v lintian >/dev/null; then
        lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || {
            cat "$work/lintian.log" >&2
            fail "lintian reports errors or warnings"
        }
        if grep -q '^[EW]: ' "$work/lintian.log"; then
            cat "$work/lintian.log" >&2
            fail "lintian reports errors or warnings"
        fi
        lintian -I "$deb" 2>/dev/null | grep -E 'hardening-no-(fortify-functions|bindnow|relro)' &&
            fail "lintian finds programs built without the hardening flags"
    else
        fail "lintian is not installed (scripts/install-deps.sh installs it)"
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "check-install: $failures check(s) failed" >&2
    exit 1
fi
echo "check-install: installed tree, package, lintian, units, man pages, fail2ban and alerts are fine"
