#!/usr/bin/env bash
# Every dynamic symbol the library defines belongs to the public interface:
# the library's namespaces, the host stand-ins and the global diagnostics.
set -euo pipefail
lib=$1
allowed='^((typeinfo|typeinfo name|vtable|VTT|non-virtual thunk to|virtual thunk to|guard variable for) )?([a-zA-Z_:<>, *&0-9]+ )?(lumImage|lum|lumUtil|lumLinear|lumOS|lumString|packetFile)::|^((typeinfo for|typeinfo name for|vtable for|non-virtual thunk to) )?io(Write|Read|FileWrite|FileRead)Context|^(checkpoint|dumpImage|printshrms|dumpimage|dumpimageref|dumpjbsphere|dumpimagesphere|dumpimagesphereall)\('
stray=$(nm -D --defined-only -C "$lib" | cut -c20- | grep -Ev "$allowed" || true)
if [[ -n "$stray" ]]; then
  echo "symbols exported outside the public interface:"
  echo "$stray"
  exit 1
fi
count=$(nm -D --defined-only "$lib" | wc -l)
echo "exports ok ($count symbols)"
