#!/usr/bin/env bash
# Makes the test CA, the loopback server certificate that the HTTPS tests trust, and one for another
# host name. All are valid from 2000 to 2099, so the committed files hold whatever a machine's clock
# says. Run from this folder; needs openssl.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/index.txt"
cat > "$work/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $work
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[ any ]
commonName = supplied
[ ca_ext ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ server_ext ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
authorityKeyIdentifier = keyid
[ other_ext ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.pexilo.example
authorityKeyIdentifier = keyid
CNF
echo 01 > "$work/serial"
dates=(-startdate 20000101000000Z -enddate 20991231235959Z)
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=Pexilo Test CA" -keyout "$work/ca.key" -out "$work/ca.csr"
openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/ca.key" -extensions ca_ext "${dates[@]}" \
  -in "$work/ca.csr" -out "$work/ca.pem"
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout test_server.key -out "$work/server.csr"
openssl ca -batch -config "$work/ca.cnf" -cert "$work/ca.pem" -keyfile "$work/ca.key" -extensions server_ext \
  "${dates[@]}" -in "$work/server.csr" -out "$work/server.pem"
# A certificate of the same CA for another host, for the name check.
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=other.pexilo.example" -keyout test_other.key \
  -out "$work/other.csr"
openssl ca -batch -config "$work/ca.cnf" -cert "$work/ca.pem" -keyfile "$work/ca.key" -extensions other_ext \
  "${dates[@]}" -in "$work/other.csr" -out "$work/other.pem"
openssl x509 -in "$work/other.pem" -out test_other.pem
openssl x509 -in "$work/ca.pem" -out test_ca.pem
openssl x509 -in "$work/server.pem" -out test_server.pem
