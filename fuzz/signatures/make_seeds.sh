#!/usr/bin/env bash
# Writes seed inputs for signatures_fuzzer into the folder $1, made with the
# minisign program (key without a password, prehashed and legacy signatures).
set -euo pipefail
out=${1:?usage: make_seeds.sh OUT_DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'package bytes\n' > "$work/pkg"
minisign -G -W -f -p "$work/k.pub" -s "$work/k.key" >/dev/null
minisign -S -s "$work/k.key" -m "$work/pkg" -x "$work/pre.minisig" \
  -t "$(printf 'timestamp:1\tfile:pkg\tversion:v0.9.0')" >/dev/null
minisign -S -l -s "$work/k.key" -m "$work/pkg" -x "$work/legacy.minisig" \
  -t "$(printf 'timestamp:1\tversion:0.9')" >/dev/null

seed() { { printf "\\$(printf '%03o' "$1")"; cat; } > "$out/$2"; }
seed 0 pubkey < "$work/k.pub"
seed 1 prehashed < "$work/pre.minisig"
seed 1 legacy < "$work/legacy.minisig"
base64 -w0 "$work/pre.minisig" | seed 2 base64
for s in pre legacy; do
  { base64 -w0 "$work/k.pub"; printf '\0'; base64 -w0 "$work/$s.minisig"; printf '\0'; cat "$work/pkg"; } \
    | seed 3 "verify-$s"
  { base64 -w0 "$work/k.pub"; printf '\0'; base64 -w0 "$work/$s.minisig"; printf '\0'; cat "$work/pkg"; } \
    | seed 131 "verify-$s-require"
done
printf 'timestamp:1\tversion:v0.9.0\tversion:1\0000.9.0' | seed 4 comment
echo "seeds in $out"
