#!/usr/bin/env bash
# sord_validate over the data files of the bundles and the LV2 schemas
# installed with Debian's lv2-dev (the vocabularies the files use).
# usage: validate-bundle.sh SORD_VALIDATE BUNDLE...
set -euo pipefail
validate=$1
shift
schemas=()
while IFS= read -r file; do schemas+=("$file"); done < <(find /usr/lib/lv2 -name '*.ttl' ! -name manifest.ttl | sort)
[ ${#schemas[@]} -gt 20 ] || { echo "no LV2 schemas under /usr/lib/lv2 (lv2-dev)" >&2; exit 1; }
files=()
for bundle in "$@"; do files+=("$bundle"/*.ttl); done
output=$("$validate" "${schemas[@]}" "${files[@]}" 2>&1) || { echo "$output"; exit 1; }
echo "$output"
grep -q 'Found 0 errors' <<<"$output"
