#!/usr/bin/env bash
# The web API's quick start, as docs/web-api.md shows it: log in, list the equipment, read live
# values, read the events, send a command, change a password and log out. Each step is one
# curl call whose answer is printed under a "== N. step" line; an HTTP error ends the script
# with its answer. The defaults fit the demo (scripts/demo.sh prints its address and password).
#
#   docs/web-quickstart.sh [URL [USER [PASSWORD]]]
#
#   KEL_WEB           the web API's address (default http://127.0.0.1:10080)
#   KEL_USER          the account (default op)
#   KEL_PASSWORD      its password (no default)
#   KEL_EQUIP         the equipment whose values are read (default 1)
#   KEL_YC, KEL_YX    its analog and digital points to read, comma-separated (default 1,2,3 and 1,2)
#   KEL_SETC          "equipment point value" of the command: a new value for an analog point
#                     (default "5 4 22.5": the demo's first air conditioner's set point);
#                     "" sends no command
#   KEL_NEW_PASSWORD  when set, the account's password is changed to it, and the new password
#                     logs in once more (the default account's password is set in kel.cfg
#                     instead: see docs/web-api.md)
# Needs bash and curl only. Texts in the answers are UTF-8 (mostly Chinese).
set -euo pipefail

web=${1:-${KEL_WEB:-http://127.0.0.1:10080}}
user=${2:-${KEL_USER:-op}}
password=${3:-${KEL_PASSWORD:-}}
equip=${KEL_EQUIP:-1}
yc=${KEL_YC:-1,2,3}
yx=${KEL_YX:-1,2}
setc=${KEL_SETC-5 4 22.5}
new_password=${KEL_NEW_PASSWORD:-}
if [ -z "$password" ]; then
  echo "web-quickstart: give the password: KEL_PASSWORD=... $0, or $0 URL USER PASSWORD" >&2
  exit 2
fi

# One call: prints its answer, or "(empty answer)", and keeps it in $answer. An HTTP error
# status prints the error's text and ends the script.
ask() {
  if ! answer=$(curl -sS --fail-with-body "$@"); then
    echo "$answer"
    echo "web-quickstart: $web refused the call above" >&2
    exit 1
  fi
  echo "${answer:-(empty answer)}"
}

# The body of a login with the plain password ("pwd"; "passwd" would carry its MD5 digest,
# "password" its SM3 digest, as lower-case hex). The answer holds the session's token.
credentials() {
  echo "{\"usr\":\"$user\",\"pwd\":\"$1\"}"
}
token_of() {
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p' <<<"$1"
}

echo "== 1. log in as $user"
ask -d "$(credentials "$password")" "$web/login"
# Every later request names the user and the session's token in two headers.
session=(-H "usr: $user" -H "token: $(token_of "$answer")")

echo "== 2. list the equipment this account may see"
ask "${session[@]}" -d '{"equipident":{"type":"equip","filt":0}}' "$web/equipreq"

echo "== 3. read live values of equipment $equip (analog points $yc, digital points $yx)"
ask "${session[@]}" -d "{\"equips\":[{\"equip\":{\"no\":$equip,\"yc\":[$yc],\"yx\":[$yx]}}]}" \
  "$web/equipvalue"

echo "== 4. read the recent events, then only what is new since"
ask "${session[@]}" "$web/eventall"
ask "${session[@]}" "$web/eventreq"

echo "== 5. send a command"
if [ -n "$setc" ]; then
  read -r c_equip c_point c_value <<<"$setc"
  # Analog point $c_point of equipment $c_equip to $c_value; station 0 is this gateway's own.
  # "ACK":1 means the gateway handed the command to the driver.
  ask "${session[@]}" -d "{\"setparms\":[{\"setparm\":{\"stano\":0,\"equipno\":$c_equip,\
\"cmd\":\"SETC\",\"cmdparm\":\"$c_point\",\"value\":\"$c_value\"}}]}" "$web/setparm"
else
  echo "(skipped: KEL_SETC gives the command)"
fi

echo "== 6. change the password"
if [ -n "$new_password" ]; then
  # The body is the new password itself, not JSON.
  ask "${session[@]}" --data-binary "$new_password" "$web/modipwd"
  # The gateway reloads its accounts after the change, within a second or two; until then the
  # old password holds. After a failed login the next one is refused until 2 whole seconds
  # have passed, hence the pause (the same password tried again does not count once more).
  for try in 1 2 3 4 5 6 7 8 9 10; do
    answer=$(curl -sS --fail-with-body -d "$(credentials "$new_password")" "$web/login" 2>/dev/null) && break
    [ "$try" -lt 10 ] || { echo "$answer"; echo "web-quickstart: the new password does not log in" >&2; exit 1; }
    sleep 2
  done
  echo "$answer"
  # This second session's logout; the first one goes on with its rights.
  ask -H "usr: $user" -H "token: $(token_of "$answer")" -X POST "$web/logout"
else
  echo "(skipped: KEL_NEW_PASSWORD gives the new password)"
fi

echo "== 7. log out"
ask "${session[@]}" -X POST "$web/logout"
