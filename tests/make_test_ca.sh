#!/usr/bin/env bash
# Makes a throwaway certificate authority and a server certificate it signs
# for api.twitter.com, the authorization server's hosts (x.com and
# api.x.com), localhost, 127.0.0.1 and 127.0.0.2, plus a second
# authority that nobody trusts and a server certificate signed by it. The
# trusted authority is also in DIR/hashed under its subject hash, as a
# system's certificate directory holds each of its authorities.
# Usage: make_test_ca.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

make_ca() {  # name
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=tweetvox test $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    2>/dev/null
}

make_ca ca
make_ca untrusted-ca
cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:api.twitter.com,DNS:api.x.com,DNS:x.com,DNS:localhost,IP:127.0.0.1,IP:127.0.0.2
EXT

make_server() {  # name, signing CA
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.csr" -subj "/CN=api.twitter.com" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
    -out "$1.pem" -days 2 -extfile server.ext 2>/dev/null
}

make_server server ca
make_server untrusted-server untrusted-ca

mkdir -p hashed
ln -sf ../ca.pem "hashed/$(openssl x509 -hash -noout -in ca.pem).0"
