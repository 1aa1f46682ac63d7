#!/usr/bin/env bash
# readCa.sh TEXT: speaks TEXT in the language TWEETVOX_LANG names, with
# espeak-ng's voice for it; Catalan, no language, and a language espeak-ng
# has no voice for with Festival's Catalan voice.
#
# tweetvox runs "bash readCa.sh TEXT" in the folder it was started in, for
# every tweet that is not in English, with TWEETVOX_LANG set to the tweet's
# language tag, and shows what this script prints. It prints nothing when
# the text was spoken; otherwise one line that says what to install, and it
# exits non-zero.
set -u

text=${1-}
voice_dir=/usr/share/festival/voices/catalan/upc_ca_ona_hts

tag=${TWEETVOX_LANG-}
tag=${tag,,}

voice=
case $tag in
  # Catalan, and the service's tags for no language at all.
  "" | ca | ca-* | und | zxx | qme | qht | qam | art) ;;
  # The service's tags that espeak-ng knows by other names.
  in | in-*) voice=id ;;
  iw | iw-*) voice=he ;;
  zh | zh-*) voice=cmn ;;
  *[!a-z0-9-]*) ;;
  *) voice=$tag ;;
esac

if [[ -n $voice ]]; then
  if ! command -v espeak-ng >/dev/null 2>&1; then
    echo "readCa.sh: espeak-ng is not installed; install the package espeak-ng"
    exit 1
  fi
  # With -q espeak-ng says nothing; it only fails when it has no such voice.
  if espeak-ng -q -v "$voice" "" >/dev/null 2>&1; then
    printf '%s' "$text" | espeak-ng -v "$voice" -b 1 --stdin >/dev/null 2>&1
    status=${PIPESTATUS[1]}
    if ((status != 0)); then
      echo "readCa.sh: espeak-ng failed with status $status"
      exit 1
    fi
    exit 0
  fi
fi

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
# Festival's heap is sized for a post, which starts it in a fraction of the
# time its default takes; if the post is too much for it, Festival runs out
# of storage (yet exits with 0) and the post is spoken again with the default.
speak() {
  printf '%s' "$text" | iconv -c -f UTF-8 -t ISO-8859-15//TRANSLIT 2>/dev/null |
    festival "$@" --tts --language catalan 2>&1 >/dev/null
}
if ! errors=$(speak --heap 1500000) || [[ $errors == *"ran out of storage"* ]]; then
  speak >/dev/null
  status=$?
  if ((status != 0)); then
    echo "readCa.sh: festival failed with status $status"
    exit 1
  fi
fi
