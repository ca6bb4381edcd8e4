#!/usr/bin/env bash
# The bash completion of duomira-cli, as bash calls it: a table of command lines (the word under the cursor
# last) and the words offered, in a folder of one file of each kind.
# Usage: completion_test.sh COMPLETION_FILE
set -u
source /usr/share/bash-completion/bash_completion
source "$1"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
touch a.png B.JPG c.Gif d.jpeg e.bmp notes.txt f.tif
mkdir pics

failures=0
expect() {  # expect 'LINE' 'WORDS OFFERED (sorted, space-separated)'
  local line=$1 wanted=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _duomira_cli duomira-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  if [[ $got != "$wanted" ]]; then
    echo "FAILED: '$line' offered '$got', expected '$wanted'"
    failures=$((failures + 1))
  fi
}

expect 'duomira-cli ' 'composite convert info'
expect 'duomira-cli co' 'composite convert'
expect 'duomira-cli -' '--help --quiet --version -h -q'
expect 'duomira-cli --quiet c' 'composite convert'
expect 'duomira-cli convert ' 'B.JPG a.png c.Gif d.jpeg e.bmp pics'
expect 'duomira-cli convert a.png ' 'B.JPG a.png c.Gif d.jpeg e.bmp pics'
expect 'duomira-cli convert a.png out.png ' ''
expect 'duomira-cli composite a.png ' 'B.JPG a.png c.Gif d.jpeg e.bmp pics'
expect 'duomira-cli composite a.png B.JPG out.gif ' '--effect'
expect 'duomira-cli composite a.png B.JPG out.gif --effect ' 'blur mirror mono mosaic2 mosaic4 negative sepia'
expect 'duomira-cli composite a.png B.JPG out.gif --effect m' 'mirror mono mosaic2 mosaic4'
expect 'duomira-cli composite a.png B.JPG out.gif --effect sepia -' '-- --effect --help --quiet -h -q'
expect 'duomira-cli composite --effect blur a.png ' 'B.JPG a.png c.Gif d.jpeg e.bmp pics'
expect 'duomira-cli info ' 'B.JPG a.png c.Gif d.jpeg e.bmp pics'
expect 'duomira-cli info a.png c' 'c.Gif'
expect 'duomira-cli convert -' '-- --help --quiet -h -q'
expect 'duomira-cli composite a.png B.JPG out.gif --effect=' '--effect=blur --effect=mirror --effect=mono --effect=mosaic2 --effect=mosaic4 --effect=negative --effect=sepia'
expect 'duomira-cli composite a.png B.JPG out.gif --effect=mo' '--effect=mono --effect=mosaic2 --effect=mosaic4'
expect 'duomira-cli composite --effect=blur a.png ' 'B.JPG a.png c.Gif d.jpeg e.bmp pics'
expect 'duomira-cli -q --help convert ' 'B.JPG a.png c.Gif d.jpeg e.bmp pics'
# After "--" every word is a file: a name that begins with "-" counts, and no option is offered.
touch -- -dash.png
expect 'duomira-cli convert -- -' '-dash.png'
expect 'duomira-cli convert -- -dash.png out.png ' ''
expect 'duomira-cli info -- a.png -' '-dash.png'

if ((failures > 0)); then
  exit 1
fi
echo "bash completion: all cases passed"
