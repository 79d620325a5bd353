#!/bin/sh
# Stands in for a test whose tool this machine lacks: CTest reports it as
# skipped, with the reason. Under CI (KESTROVE_CI set), whose install
# provides every tool the tests use, it fails instead.
# Usage: missing-tool.sh TOOL [PACKAGE]
echo "SKIP  $1 isn't installed${2:+ (package $2; scripts/install-deps.sh --tests installs it)}"
[ -n "${KESTROVE_CI:-}" ] && exit 1
exit 77
