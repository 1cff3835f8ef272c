#!/usr/bin/env bash
# sord_validate over the data files of the bundles and the LV2 vocabularies
# that Debian's lv2-dev installs (those the files use), and nothing else: a
# third-party bundle under /usr/lib/lv2 with errors of its own must not fail
# the check.
# usage: validate-bundle.sh SORD_VALIDATE BUNDLE...
set -euo pipefail
validate=$1
shift
schemas=()
while IFS= read -r file; do schemas+=("$file"); done < <(dpkg -L lv2-dev 2>/dev/null | grep '\.ttl$' | grep -v '/manifest\.ttl$' | sort)
[ ${#schemas[@]} -gt 20 ] || { echo "no LV2 vocabularies from lv2-dev (dpkg -L lv2-dev)" >&2; exit 1; }
files=()
for bundle in "$@"; do files+=("$bundle"/*.ttl); done
output=$("$validate" "${schemas[@]}" "${files[@]}" 2>&1) || { echo "$output"; exit 1; }
echo "$output"
grep -q 'Found 0 errors' <<<"$output"
