#!/bin/sh
# The TIFF re-compression tool: libtiff's tiffcp with the same arguments ("-r 10000 -c g4 input output").
# tiffcp leaves a partial output when it fails; remove it so that no broken page is taken for a good one.
tiffcp "$@" && exit 0
status=$?
[ "$#" -ge 2 ] && for out; do :; done && case "$out" in -*) ;; *) rm -f -- "$out" ;; esac
exit "$status"
