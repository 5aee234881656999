#!/usr/bin/env bash
# test_zlib_inflate.sh build SOURCE_DIR BUILD_DIR BUILD_TYPE SANITIZE WERROR JOBS
# test_zlib_inflate.sh run BUILD_DIR
# Where the build inflates gzip input with ISA-L, the same sources built with zlib's inflate
# (ZORCVT_ZLIB_INFLATE), in BUILD_DIR/zlib-inflate with the build's type, sanitizers and warnings,
# and there the gzip tests: both inflates take the same sound streams and refuse the same damage.
# "build" makes the program and the two test programs; "run" checks that each program uses the
# inflate it was built for and runs the gzip tests of the zlib build.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
case $1 in
  build)
    src=$2 sub=$3/zlib-inflate
    cmake -S "$src" -B "$sub" -DCMAKE_BUILD_TYPE="$4" -DZORCVT_SANITIZE="$5" -DZORCVT_WERROR="$6" \
      -DZORCVT_TESTS=ON -DZORCVT_ZLIB_INFLATE=ON >"$sub.log" 2>&1 ||
      { cat "$sub.log"; fail "the zlib build does not configure"; }
    cmake --build "$sub" -j"$7" --target ZORCVT test_input test_faults >>"$sub.log" 2>&1 ||
      { tail -n 60 "$sub.log"; fail "the zlib build does not build"; }
    ;;
  run)
    build=$2 sub=$2/zlib-inflate
    main_symbols=$(nm "$build/ZORCVT") zlib_symbols=$(nm "$sub/ZORCVT")
    grep -q ' isal_inflate$' <<<"$main_symbols" || fail "$build/ZORCVT does not call isal_inflate"
    ! grep -q isal_ <<<"$zlib_symbols" || fail "$sub/ZORCVT calls into ISA-L"
    grep -Eq ' (T|U) inflate$' <<<"$zlib_symbols" || fail "$sub/ZORCVT does not call zlib's inflate"
    "$sub/tests/test_input" --gtest_filter='GzipInput.*'
    "$sub/tests/test_faults" --gtest_filter='Faults.AFailedReadIsNotTheEndOfTheInput'
    ;;
  *) fail "usage: test_zlib_inflate.sh build|run ..." ;;
esac
