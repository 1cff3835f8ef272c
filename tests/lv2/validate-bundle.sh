#!/usr/bin/env bash
# sord_validate over the bundle's data files and the LV2 schemas installed
# with Debian's lv2-dev (the vocabularies the files use).
set -euo pipefail
validate=$1
bundle=$2
schemas=()
while IFS= read -r file; do schemas+=("$file"); done < <(find /usr/lib/lv2 -name '*.ttl' ! -name manifest.ttl | sort)
[ ${#schemas[@]} -gt 20 ] || { echo "no LV2 schemas under /usr/lib/lv2 (lv2-dev)" >&2; exit 1; }
output=$("$validate" "${schemas[@]}" "$bundle"/*.ttl 2>&1) || { echo "$output"; exit 1; }
echo "$output"
grep -q 'Found 0 errors' <<<"$output"
