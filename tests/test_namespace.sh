#!/usr/bin/env bash
# Runs COMMAND in a private network and mount namespace in which, as far as
# any program can tell, api.twitter.com is this machine: loopback is up,
# DIR/hosts (bind-mounted on /etc/hosts) names 127.0.0.1 for the API host
# and 127.0.0.3 for the authorization server's (x.com, api.x.com),
# and the system's trust store also trusts a throwaway authority made in
# DIR/certs by make_test_ca.sh: a copy of /etc/ssl/certs, bind-mounted on
# it, holds the authority in its bundle and, as tweetvox-test-ca.pem, under
# its subject hash, so that a program finds it whichever of the two it
# reads. DIR/hosts can be rewritten meanwhile to point the host elsewhere
# on loopback.
#
# COMMAND finds DIR in TWEETVOX_TEST_NAMESPACE. When a step inside the
# namespace fails, COMMAND still runs, with the reason in
# TWEETVOX_TEST_NAMESPACE_PROBLEM, so that a test suite can say why it skips.
# Usage: test_namespace.sh DIR COMMAND [ARG...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$1
shift
system_certs=/etc/ssl/certs

if [[ -z ${TWEETVOX_TEST_NAMESPACE:-} ]]; then
  userns=()
  if ((EUID != 0)); then userns=(--user --map-root-user); fi
  mkdir -p "$dir"
  TWEETVOX_TEST_NAMESPACE=$(cd "$dir" && pwd) exec unshare --net --mount "${userns[@]}" \
    bash "$here/test_namespace.sh" "$dir" "$@"
fi

command=("$@")
problem() {
  export TWEETVOX_TEST_NAMESPACE_PROBLEM=$1
  exec "${command[@]}"
}
ip=$(PATH=/usr/sbin:/sbin:$PATH command -v ip) || problem "ip (iproute2) is not installed"
"$ip" link set lo up 2>/dev/null || problem "cannot bring loopback up"
bash "$here/make_test_ca.sh" "$dir/certs"
printf '127.0.0.1 localhost\n127.0.0.1 api.twitter.com\n127.0.0.3 x.com api.x.com\n' \
  >"$dir/hosts"
[[ -d $system_certs ]] || problem "$system_certs is missing (the package ca-certificates makes it)"
certs=$dir/system-certs
rm -rf "$certs"
# The links stay links: most point into /usr/share/ca-certificates.
# Ownership is not kept: in a namespace of a user who is not root, the
# files' owner has no name there.
cp -RP --preserve=mode,timestamps "$system_certs/." "$certs"
cat "$system_certs/ca-certificates.crt" "$dir/certs/ca.pem" >"$certs/ca-certificates.crt"
cp "$dir/certs/ca.pem" "$certs/tweetvox-test-ca.pem"
hash=$(openssl x509 -hash -noout -in "$dir/certs/ca.pem")
n=0
while [[ -e $certs/$hash.$n || -L $certs/$hash.$n ]]; do n=$((n + 1)); done
ln -s tweetvox-test-ca.pem "$certs/$hash.$n"
[[ -e /etc/hosts ]] || problem "/etc/hosts is missing (the package netbase makes it)"
mount --bind "$dir/hosts" /etc/hosts || problem "cannot bind-mount /etc/hosts"
mount --bind "$certs" "$system_certs" || problem "cannot bind-mount $system_certs"
exec "${command[@]}"
