#!/bin/sh
# Fails when the English catalogue is behind the sources: a text lupdate
# finds that is not translated yet, an entry still unfinished, or one whose
# source text is gone.  Usage: check_translations.sh LUPDATE SOURCE_DIR
set -eu
lupdate=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/i18n/quibrano_en.ts" "$work/quibrano_en.ts"
"$lupdate" -silent -locations none "$source_dir/src" -ts "$work/quibrano_en.ts"
if grep -n -B3 'type="unfinished"\|type="vanished"\|type="obsolete"' "$work/quibrano_en.ts"; then
  echo "i18n/quibrano_en.ts is not complete: translate the entries above" \
       "(lupdate src -ts i18n/quibrano_en.ts, then Linguist)" >&2
  exit 1
fi
echo "every text found in src/ has its English translation"
