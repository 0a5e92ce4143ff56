#!/usr/bin/env bash
# Prints, for every test of the last ctest run that did not pass, the lines of its output
# that say why (assertions, sanitizer reports, time-outs), a bounded number per test. Run
# after a failed `make check`, so that the end of the log, which is what a CI page shows
# first, tells what failed and where.
set -euo pipefail
log=${1:-build/test/Testing/Temporary/LastTest.log}
[ -f "$log" ] || exit 0
echo "== why the failed tests failed (from $log) =="
awk -v most=40 '
  function flush(   i, k, n) {
    if (name == "" || passed) return
    print "-- " name
    n = 0
    for (i = 1; i <= count && n < most; ++i)
      if (lines[i] ~ /Failure|FAILED|Expected|Which is|Value of|Actual|with argument|error:|Error|ERROR|runtime error|SUMMARY|Timeout|Exception|Killed|Segmentation|#[0-9]+ 0x/) {
        print "   " lines[i]; ++n
        # the lines after an assertion carry its values
        if (lines[i] ~ /Failure$/)
          for (k = 1; k <= 4 && i < count && lines[i+1] !~ /Failure$/; ++k) { print "   " lines[++i]; ++n }
      }
  }
  /^[0-9]+\/[0-9]+ Testing: / { flush(); name = $3; passed = 0; count = 0; next }
  /^Test Passed\./ { passed = 1 }
  { lines[++count] = $0 }
  END { flush() }
' "$log"
