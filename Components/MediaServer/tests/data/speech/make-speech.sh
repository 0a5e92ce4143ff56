#!/bin/sh
# Makes the speech fixtures of the media processor's tests: a few seconds of synthetic
# speech, 8000 Hz mono 16-bit PCM. Needs espeak-ng and sox.
set -e
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en -s 150 -w "$tmp/raw.wav" "Please hold the line. Your call is important to us. The next agent will answer in about two minutes."
sox "$tmp/raw.wav" -r 8000 -c 1 -b 16 -e signed-integer "$here/speech-8k.wav"
