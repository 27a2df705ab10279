#!/bin/sh
# with_test_ca.sh <CA file> <bundle to write> <program> [arguments...]
# Runs the program in user and mount namespaces of its own, where the system's CA bundle also
# holds the test CA: a packaged program trusts only the system's roots, and the host's own
# bundle must not change for a test.
set -eu
ca=$1 bundle=$2
shift 2
cat /etc/ssl/certs/ca-certificates.crt "$ca" >"$bundle"
exec unshare --user --map-root-user --mount \
  sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' "$bundle" "$@"
