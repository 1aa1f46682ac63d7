#!/usr/bin/env bash
# readCa.sh TEXT: speaks TEXT with Festival's Catalan voice.
#
# tweetvox runs "bash readCa.sh TEXT" in the folder it was started in, for
# every tweet that is not in English, and shows what this script prints. It
# prints nothing when the text was spoken; otherwise one line that says what
# to install, and it exits non-zero.
set -u

text=${1-}
voice_dir=/usr/share/festival/voices/catalan/upc_ca_ona_hts

if ! command -v festival >/dev/null 2>&1; then
  echo "readCa.sh: festival is not installed; install the packages festival and festvox-ca-ona-hts"
  exit 1
fi
if [[ ! -d $voice_dir ]]; then
  echo "readCa.sh: the Catalan voice is not installed; install the package festvox-ca-ona-hts"
  exit 1
fi

# The voice reads 8-bit Latin text: UTF-8 accents would be mispronounced.
# iconv -c leaves out what cannot be converted, so its own status is ignored.
printf '%s' "$text" | iconv -c -f UTF-8 -t ISO-8859-15//TRANSLIT 2>/dev/null |
  festival --tts --language catalan >/dev/null 2>&1
status=${PIPESTATUS[2]}
if ((status != 0)); then
  echo "readCa.sh: festival failed with status $status"
  exit 1
fi
