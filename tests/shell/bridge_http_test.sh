#!/usr/bin/env bash
# console-bridge --http against fake-vorn, over real sockets, with curl.
#
# usage: bridge_http_test.sh <console-bridge> <fake-vorn> <application version>
#
# Starts fake-vorn (HTTPS on loopback) and console-bridge --http 0, then checks: the page and
# its inserted script; trust, setup_status, connect and the lists through POST /ipc; a change
# seen by the next list; the plugin answers; that a foreign or repeated Host or Origin is refused
# and runs nothing; that garbage is refused; the body limit, chunked bodies too; that slow
# clients keep nobody waiting and are closed; that nothing of a call is logged. Every wait has a time limit; both programs are ended however the script ends.
set -uo pipefail

bridge_bin=$1
fake_bin=$2
version=$3

work=$(mktemp -d)
pids=()
passed=0
failed=0

cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FAIL: $1"; failed=$((failed + 1)); }
summary() { echo; echo "bridge-http: $passed passed, $failed failed"; }
abort() { bad "$1"; summary; exit 1; }
expect_eq() {  # name actual expected
  if [[ "$2" == "$3" ]]; then ok "$1"; else bad "$1: got '$2', expected '$3'"; fi
}
expect_has() {  # name text fragment
  if [[ "$2" == *"$3"* ]]; then ok "$1"; else bad "$1: no '$3' in '${2:0:1500}'"; fi
}
expect_lacks() {  # name text fragment
  if [[ "$2" != *"$3"* ]]; then ok "$1"; else bad "$1: '$3' found"; fi
}

command -v curl >/dev/null || abort "curl is not installed (see scripts/deps --test)"

# first_line FILE: waits up to 30 s for a first line in FILE and prints it.
first_line() {
  local i
  for ((i = 0; i < 300; i++)); do
    if [[ -s $1 ]] && head -1 "$1" | grep -q .; then head -1 "$1"; return 0; fi
    sleep 0.1
  done
  return 1
}

"$fake_bin" >"$work/fake.out" 2>"$work/fake.err" &
pids+=($!)
"$bridge_bin" --http 0 >"$work/bridge.out" 2>"$work/bridge.err" &
bridge_pid=$!
pids+=("$bridge_pid")

server=$(first_line "$work/fake.out") || { cat "$work/fake.err"; abort "fake-vorn prints its address"; }
url=$(first_line "$work/bridge.out") || { cat "$work/bridge.err"; abort "console-bridge prints its URL"; }
[[ $server =~ ^https://127\.0\.0\.1:[0-9]+$ ]] && ok "fake-vorn prints https://127.0.0.1:PORT" ||
  bad "fake-vorn's address line: '$server'"
[[ $url =~ ^http://127\.0\.0\.1:([0-9]+)/$ ]] || abort "console-bridge's URL line: '$url'"
port=${BASH_REMATCH[1]}
[[ $port != 0 ]] && ok "PORT 0 gives a real port in the printed URL ($url)" || bad "printed port 0"

# status_of ARGS...: the HTTP status of one curl request.
status_of() { curl -s -o /dev/null -w '%{http_code}' --max-time 30 "$@"; }
# ipc JSON [CURL ARGS...]: POSTs one message, prints the body.
ipc() {
  local body=$1
  shift
  curl -s --max-time 60 -H 'Content-Type: application/json' --data-binary "$body" "$@" "${url}ipc"
}

# --- the page ---------------------------------------------------------------------------------
page=$(curl -s --max-time 30 -D "$work/page.head" "$url")
expect_has "GET / answers HTML" "$(cat "$work/page.head")" "Content-Type: text/html; charset=utf-8"
expect_eq "index.html carries exactly one inserted script" \
  "$(grep -o '<script src="/__bridge.js"></script>' <<<"$page" | wc -l)" "1"
expect_eq "and names /__bridge.js nowhere else" "$(grep -o '__bridge' <<<"$page" | wc -l)" "1"
script=$(curl -s --max-time 30 -D "$work/script.head" "${url}__bridge.js")
expect_has "GET /__bridge.js answers a script" "$(cat "$work/script.head")" \
  "Content-Type: text/javascript; charset=utf-8"
expect_has "that defines the web view's message handler" "$script" "messageHandlers"
expect_eq "a route of the page gets index.html too" \
  "$(curl -s --max-time 30 "${url}users/some/route" | grep -c '/__bridge.js')" "1"
expect_eq "two requests share one connection" \
  "$(curl -s -o /dev/null -o /dev/null -w '%{num_connects}' --max-time 30 "$url" "${url}__bridge.js")" "10"

# --- the commands, over the fake server ----------------------------------------------------------
fingerprint=$(sed -n 's/.*certificate SHA-256 \([0-9A-F:]*\);.*/\1/p' "$work/fake.err")
trust=$(ipc "{\"cmd\":\"trust\",\"args\":{\"server\":\"$server\"}}")
expect_eq "trust pins fake-vorn's certificate" "$trust" \
  "{\"reply\":\"{\\\"pinned\\\":true,\\\"fingerprint\\\":\\\"$fingerprint\\\"}\"}"
expect_eq "setup_status answers false" \
  "$(ipc "{\"cmd\":\"setup_status\",\"args\":{\"server\":\"$server\"}}")" '{"reply":"false"}'
refused=$(ipc "{\"cmd\":\"connect\",\"args\":{\"server\":\"$server\",\"email\":\"admin@example.com\",\"password\":\"wrong\"}}")
expect_eq "connect with a wrong password fails with the server's text" "$refused" \
  '{"error":"server error 401: invalid email or password"}'
connect=$(ipc "{\"cmd\":\"connect\",\"args\":{\"server\":\"$server\",\"email\":\"admin@example.com\",\"password\":\"secret\"}}")
token=$(sed -n 's/.*\\"token\\":\\"\([A-Za-z0-9_]*\)\\".*/\1/p' <<<"$connect")
[[ -n $token ]] && ok "connect signs in with the default login" || abort "connect: $connect"
auth="\"server\":\"$server\",\"token\":\"$token\""

users=$(ipc "{\"cmd\":\"list_users\",\"args\":{$auth}}")
expect_has "list_users lists the seeded users" "$users" '\"email\":\"ann@example.com\"'
expect_eq "five of them" "$(grep -o '\\"status\\"' <<<"$users" | wc -l)" "5"
for cmd in list_groups list_depots list_permissions list_registrations list_denied_ips \
  list_audit list_service_tokens list_triggers server_info vorn_server_info; do
  answer=$(ipc "{\"cmd\":\"$cmd\",\"args\":{$auth}}")
  if [[ $answer == '{"reply":"'[\[{]* && $answer != '{"reply":"[]"}' ]]; then
    ok "$cmd answers seeded data"
  else
    bad "$cmd: $answer"
  fi
done
expect_has "server_info carries disk figures" "$(ipc "{\"cmd\":\"server_info\",\"args\":{$auth}}")" \
  '\"disk\":{\"total\":536870912000,'
members=$(ipc "{\"cmd\":\"list_members\",\"args\":{$auth,\"group\":\"bbbbbbbb-0000-4000-8000-000000000001\"}}")
expect_eq "a seeded group has its members" "$(grep -o '\\"email\\"' <<<"$members" | wc -l)" "2"
created=$(ipc "{\"cmd\":\"create_user\",\"args\":{$auth,\"email\":\"new@example.com\",\"displayName\":\"New One\",\"password\":\"pw\",\"isAdmin\":false,\"mustChangePassword\":true}}")
expect_has "create_user answers the new user" "$created" '\"email\":\"new@example.com\"'
expect_has "and the next list shows it" "$(ipc "{\"cmd\":\"list_users\",\"args\":{$auth}}")" \
  '\"display_name\":\"New One\"'
# change CMD ARGS LIST LIST_ARGS FRAGMENT has|lacks: CMD must succeed, and the next LIST must
# (or must no longer) show FRAGMENT: fake-vorn keeps what the commands change.
change() {
  local answer listed
  answer=$(ipc "{\"cmd\":\"$1\",\"args\":{$auth$2}}")
  if [[ $answer != '{"reply":'* ]]; then
    bad "$1: $answer"
    return
  fi
  listed=$(ipc "{\"cmd\":\"$3\",\"args\":{$auth$4}}")
  if [[ $6 == has ]]; then
    expect_has "$1, then $3" "$listed" "$5"
  else
    expect_lacks "$1, then $3" "$listed" "$5"
  fi
}
ann=aaaaaaaa-0000-4000-8000-000000000002
bob=aaaaaaaa-0000-4000-8000-000000000003
carol=aaaaaaaa-0000-4000-8000-000000000004
devs=bbbbbbbb-0000-4000-8000-000000000001
builders=bbbbbbbb-0000-4000-8000-000000000003
main_depot=cccccccc-0000-4000-8000-000000000001
change add_member ",\"group\":\"$builders\",\"user\":\"$ann\"" \
  list_members ",\"group\":\"$builders\"" 'ann@example.com' has
change remove_member ",\"group\":\"$devs\",\"user\":\"$ann\"" \
  list_members ",\"group\":\"$devs\"" 'ann@example.com' lacks
change block_user ",\"id\":\"$bob\"" list_users "" 'Bob Baker\",\"status\":\"disabled' has
change delete_user ",\"id\":\"$carol\"" list_users "" 'carol@example.com' lacks
change approve_registration ",\"id\":\"eeeeeeee-0000-4000-8000-000000000001\"" \
  list_users "" 'frank@example.com' has
change remove_denied_ip ",\"ip\":\"2001:db8::7\"" list_denied_ips "" '2001:db8::7' lacks
change grant ",\"principalKind\":\"user\",\"principalId\":\"$ann\",\"depot\":\"$main_depot\",\"level\":\"admin\",\"deny\":false" \
  list_permissions "" '\"level\":\"admin\"' has
change create_depot ",\"name\":\"docs\"" list_depots "" '\"name\":\"docs\"' has
change issue_service_token ",\"name\":\"deploy\"" list_service_tokens "" '\"name\":\"deploy\"' has
change set_trigger_enabled ",\"id\":\"ffffffff-0000-4000-8000-000000000001\",\"enabled\":false" \
  list_triggers "" '\"enabled\":false' has
expect_eq "a wrong token is refused by the server" \
  "$(ipc "{\"cmd\":\"list_users\",\"args\":{\"server\":\"$server\",\"token\":\"nope\"}}")" \
  '{"error":"server error 401: invalid token"}'
expect_eq "an unknown command is not found" "$(ipc '{"cmd":"no_such_command"}')" \
  '{"error":"Command no_such_command not found"}'

# --- the plugin commands ---------------------------------------------------------------------------
expect_eq "plugin:app|version answers the configured version" \
  "$(ipc '{"cmd":"plugin:app|version"}')" "{\"reply\":\"\\\"$version\\\"\"}"
expect_eq "plugin:window|set_size answers null" \
  "$(ipc '{"cmd":"plugin:window|set_size","args":{"value":{"Logical":{"width":1180,"height":800}}}}')" \
  '{"reply":"null"}'
expect_eq "and is recorded" "$(curl -s --max-time 30 "${url}__bridge/calls")" \
  '[{"cmd":"plugin:window|set_size","label":"main","value":{"Logical":{"height":800,"width":1180}}}]'
expect_eq "plugin:updater|check answers null" "$(ipc '{"cmd":"plugin:updater|check"}')" \
  '{"reply":"null"}'
expect_eq "a plugin command outside the access table is refused" \
  "$(ipc '{"cmd":"plugin:window|set_position","args":{"value":{"Logical":{"x":0,"y":0}}}}')" \
  '{"error":"Command plugin:window|set_position not allowed by ACL"}'

# --- requests not addressed to the bridge run nothing ---------------------------------------------
forbidden() {  # email, curl args...: a create_user that must not run
  local email=$1
  shift
  curl -s -o /dev/null -w '%{http_code}' --max-time 30 -H 'Content-Type: application/json' \
    --data-binary "{\"cmd\":\"create_user\",\"args\":{$auth,\"email\":\"$email\",\"displayName\":\"X\",\"password\":\"pw\",\"isAdmin\":true,\"mustChangePassword\":false}}" \
    "$@" "${url}ipc"
}
expect_eq "a foreign Host is refused" "$(forbidden evil1@example.com -H "Host: evil.example:$port")" "403"
expect_eq "a rebound name is refused" "$(forbidden evil2@example.com -H "Host: localhost:$port")" "403"
expect_eq "another origin is refused" \
  "$(forbidden evil3@example.com -H 'Origin: https://evil.example')" "403"
expect_eq "the page's own origin is not" \
  "$(status_of -H "Origin: http://127.0.0.1:$port" -H 'Content-Type: application/json' \
    --data-binary '{"cmd":"plugin:app|version"}' "${url}ipc")" "200"
expect_eq "two Origins, ours first, are refused" \
  "$(forbidden evil4@example.com -H "Origin: http://127.0.0.1:$port" -H 'Origin: https://evil.example')" "400"
# curl sends one Host header only, so the two go out by hand.
evil5="{\"cmd\":\"create_user\",\"args\":{$auth,\"email\":\"evil5@example.com\",\"displayName\":\"X\",\"password\":\"pw\",\"isAdmin\":true,\"mustChangePassword\":false}}"
expect_eq "two Hosts, ours first, are refused" \
  "$( (
    exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
    printf 'POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nHost: evil.example:%s\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
      "$port" "$port" "${#evil5}" "$evil5" >&3
    timeout 10 head -1 <&3 2>/dev/null | tr -d '\r'
  ))" "HTTP/1.1 400 Bad Request"
expect_eq "a foreign Host gets no page either" "$(status_of -H "Host: evil.example:$port" "$url")" "403"
expect_eq "a form post (text/plain) is refused" \
  "$(status_of -H 'Content-Type: text/plain' --data-binary '{"cmd":"plugin:app|version"}' "${url}ipc")" "415"
expect_lacks "and none of the refused calls ran" "$(ipc "{\"cmd\":\"list_users\",\"args\":{$auth}}")" \
  '@example.com\",\"display_name\":\"X\"'

# --- garbage ----------------------------------------------------------------------------------
# raw BYTES: sends BYTES (printf %b escapes) on a connection of its own; prints the status line
# (nothing when the connection ends first).
raw() {
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
    printf '%b' "$1" >&3
    timeout 10 head -1 <&3 2>/dev/null | tr -d '\r'
  )
}
# expect_refused NAME STATUS_LINE: a status line of 4xx or 5xx, or none (the connection was
# ended: a server that closes on unread bytes may reset it before its answer is read).
expect_refused() {
  if [[ -z $2 || $2 =~ ^HTTP/1\.[01]\ [45][0-9][0-9]\  ]]; then ok "$1"; else bad "$1: got '$2'"; fi
}
host="Host: 127.0.0.1:$port"
expect_eq "garbage gets 400" "$(raw 'GARBAGE\r\n\r\n' | cut -c10-)" "400 Bad Request"
expect_eq "binary bytes get 400" \
  "$(raw '\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n\n' | cut -c10-)" "400 Bad Request"
expect_eq "a request without Host gets 400" "$(raw 'GET / HTTP/1.1\r\n\r\n')" "HTTP/1.1 400 Bad Request"
expect_eq "an absolute target naming another host gets 403" \
  "$(raw "GET http://evil.example/ HTTP/1.1\r\n$host\r\n\r\n")" "HTTP/1.1 403 Forbidden"
expect_refused "HTTP/2's preface is refused" "$(raw 'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n')"
expect_refused "an endless head is refused" \
  "$(raw "GET / HTTP/1.1\r\n$host\r\nX: $(head -c 300000 /dev/zero | tr '\0' a)")"
expect_eq "a message that is no JSON gets 400" \
  "$(status_of -H 'Content-Type: application/json' --data-binary 'not json' "${url}ipc")" "400"

# --- bodies --------------------------------------------------------------------------------------
expect_eq "a chunked message is taken" \
  "$(ipc '{"cmd":"plugin:updater|check"}' -H 'Transfer-Encoding: chunked')" '{"reply":"null"}'
printf '{"cmd":"plugin:updater|check","args":{"pad":"%s"}}' "$(head -c 4000000 /dev/zero | tr '\0' p)" \
  >"$work/large.json"
expect_eq "a message of 4 MB is taken" "$(ipc "@$work/large.json")" '{"reply":"null"}'
head -c 9000000 /dev/zero | tr '\0' p >"$work/huge.json"
expect_eq "a body over the cap gets 413 before it is sent" \
  "$(raw "POST /ipc HTTP/1.1\r\n$host\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 999999999\r\n\r\n" | cut -c1-12)" \
  "HTTP/1.1 413"
expect_eq "a body over the cap gets 413 once sent" \
  "$(status_of -H 'Content-Type: application/json' -H 'Expect:' --data-binary "@$work/huge.json" "${url}ipc")" "413"
expect_eq "a chunked body over the cap gets 413" \
  "$(status_of -H 'Content-Type: application/json' -H 'Expect:' -H 'Transfer-Encoding: chunked' \
    --data-binary "@$work/huge.json" "${url}ipc")" "413"
expect_eq "with the error text" \
  "$(curl -s --max-time 30 -H 'Content-Type: application/json' -H 'Expect:' \
    --data-binary "@$work/huge.json" "${url}ipc")" '{"error":"request body too large"}'

# --- slow clients ----------------------------------------------------------------------------------
# Connections that say nothing, or send a head or a body that never ends: none of them keeps
# anyone else waiting, and each is closed once its request is 5 s late.
slow=()
for ((i = 0; i < 99; i++)); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port" || break
  case $((i % 3)) in
    1) printf 'GET / HT' >&"$fd" ;;
    2) printf 'POST /ipc HTTP/1.1\r\n%s\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n{"cmd"' \
      "$host" >&"$fd" ;;
  esac
  slow+=("$fd")
done
opened=${EPOCHREALTIME/./}
expect_eq "99 slow connections are open" "${#slow[@]}" "99"
expect_eq "meanwhile the page is served" \
  "$(curl -s -o /dev/null -w '%{http_code}' --max-time 4 "$url")" "200"
expect_eq "and a call answered" "$(ipc '{"cmd":"plugin:updater|check"}' --max-time 4)" \
  '{"reply":"null"}'
# Each is read to its end (read's own time limit: no process per connection).
closed=0
for fd in "${slow[@]}"; do
  IFS= read -r -d '' -t 20 -u "$fd" _ 2>/dev/null
  (($? <= 128)) && closed=$((closed + 1))
  exec {fd}<&-
done
waited=$(((${EPOCHREALTIME/./} - opened) / 1000))
expect_eq "each of them is closed by the bridge" "$closed" "99"
if ((waited >= 4000)); then ok "not before their time (${waited} ms)"; else bad "closed after ${waited} ms"; fi
expect_eq "a head announcing a body that never comes is closed unanswered" \
  "$(raw "POST /ipc HTTP/1.1\r\n$host\r\nContent-Type: application/json\r\nContent-Length: 999999999\r\n\r\n")" ""
if kill -0 "$bridge_pid" 2>/dev/null && [[ $(status_of "$url") == 200 ]] &&
  [[ $(ipc '{"cmd":"plugin:updater|check"}') == '{"reply":"null"}' ]]; then
  ok "after all that the bridge still serves"
else
  bad "after all that the bridge still serves"
fi

# --- few descriptors -------------------------------------------------------------------------------
# More connections at once than the bridge may open descriptors: those past its limit are closed
# as soon as they come, so that it never runs out of them (a listener that fails to accept one
# would stop for good), and once they are gone it serves again.
(ulimit -n 32 && exec "$bridge_bin" --http 0) >"$work/few.out" 2>"$work/few.err" &
pids+=($!)
few_url=$(first_line "$work/few.out") || abort "a bridge with 32 descriptors prints its URL"
[[ $few_url =~ :([0-9]+)/$ ]] && few_port=${BASH_REMATCH[1]}
# One process opens them all and holds them a moment.
timeout 30 bash -c 'for ((i = 0; i < 120; i++)); do exec {fd}<>"/dev/tcp/127.0.0.1/$1" || exit; done
  sleep 4' _ "$few_port" 2>/dev/null
expect_eq "with 32 descriptors, after 120 connections at once, it serves again" \
  "$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$few_url")" "200"

# --- nothing of a call is logged ---------------------------------------------------------------
expect_eq "standard output holds the URL line only" "$(cat "$work/bridge.out")" "$url"
logged=$(cat "$work/bridge.err")
expect_lacks "no password is logged" "$logged" "secret"
expect_lacks "no token is logged" "$logged" "$token"
expect_lacks "no address is logged" "$logged" "new@example.com"

summary
[[ $failed -eq 0 ]]
