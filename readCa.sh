#!/usr/bin/env bash
# readCa.sh TEXT: speaks TEXT in the language TWEETVOX_LANG names, with
# espeak-ng's voice for it; Catalan, no language, and a language espeak-ng
# has no voice for with Festival's Catalan voice.
#
# tweetvox runs "bash readCa.sh TEXT" in the folder it was started in, for
# every tweet that is not in English, with TWEETVOX_LANG set to the tweet's
# language tag and TWEETVOX_RATE to the listener's speaking rate (-100 to
# 100, 0 for each voice's own pace), and shows what this script prints. It
# prints nothing when the text was spoken; otherwise one line that says what
# to install, and it exits non-zero.
#
# With TWEETVOX_AUDIO=wav (tweetvox --save), the speech is not played but
# written as WAV to standard output, and what the script has to say goes to
# standard error instead.
#
# With TWEETVOX_SSML=1, TEXT is an SSML document whose <voice name="...">
# parts are in other languages, for espeak-ng to switch voices within one
# utterance; tweetvox sets it only for a script that says so on this line:
# Takes SSML: TWEETVOX_SSML=1
set -u

# Where the voices' sound goes when it is not played: nowhere, or to what
# was standard output.
audio=
case ${TWEETVOX_AUDIO-} in
  "") exec {sink}>/dev/null ;;
  wav) exec {sink}>&1 1>&2; audio=wav ;;
  *)
    echo "readCa.sh: cannot write audio as ${TWEETVOX_AUDIO//[^a-zA-Z0-9]/?}, only as wav"
    exit 1
    ;;
esac

text=${1-}
ssml=${TWEETVOX_SSML-}
voice_dir=/usr/share/festival/voices/catalan/upc_ca_ona_hts

tag=${TWEETVOX_LANG-}
tag=${tag,,}

# The speed, in hundredths of a voice's own pace: at 50, 1.75 times as fast;
# at 100, 2.5 times; at -100, half. No leading zeros, which bash would read
# as octal.
rate=${TWEETVOX_RATE-0}
[[ $rate =~ ^-?(0|[1-9][0-9]{0,2})$ ]] || rate=0
((rate > 100)) && rate=100
((rate < -100)) && rate=-100
if ((rate >= 0)); then speed=$((100 + rate * 3 / 2)); else speed=$((100 + rate / 2)); fi

voice=
case $tag in
  # Catalan, and the service's tags for no language at all.
  "" | ca | ca-* | und | zxx | qme | qht | qam | art) ;;
  # The tags that espeak-ng knows by other names (the program's language
  # table says the same: src/wording/languages.cpp).
  in | in-*) voice=id ;;
  iw | iw-*) voice=he ;;
  no | no-*) voice=nb ;;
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
    # 175 words a minute is espeak-ng's own pace.
    pace=()
    ((speed != 100)) && pace=(-s $((175 * speed / 100)))
    markup=()
    [[ $ssml == 1 ]] && markup=(-m)
    printf '%s' "$text" |
      espeak-ng -v "$voice" "${pace[@]}" "${markup[@]}" -b 1 --stdin ${audio:+--stdout} 2>/dev/null >&"$sink"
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

# Festival's Catalan voice reads no markup: the words of the document.
if [[ $ssml == 1 ]]; then
  text=$(printf '%s' "$text" | sed -e 's/<[^>]*>//g' -e 's/&lt;/</g; s/&gt;/>/g' \
    -e 's/&quot;/"/g' -e "s/&apos;/'/g" -e 's/&amp;/\&/g')
fi

# The voice reads 8-bit Latin text: UTF-8 accents would be mispronounced.
# iconv -c leaves out what cannot be converted, so its own status is ignored.
# Festival's heap is sized for a post, which starts it in a fraction of the
# time its default takes; if the post is too much for it, Festival runs out
# of storage (yet exits with 0) and the post is spoken again with the default.
# --tts takes no settings: at another speed, Lisp sets the voice's own speed
# (its HTS engine's -r) and then speaks.
# Written, each sentence's wave goes to standard output as Festival's own
# file mode makes it, and is counted in a file of its own: the second try
# says again the sentences that the first wrote before it ran out, and
# leaves them out.
speaking=(--tts --language catalan)
settings=()
if ((speed != 100)); then
  factor=$(printf '%d.%02d' $((speed / 100)) $((speed % 100)))
  settings=("(set! hts_engine_params (cons (list \"-r\" $factor) hts_engine_params))")
fi
if [[ -n $audio ]]; then
  if ! said=$(mktemp 2>/dev/null); then
    echo "readCa.sh: cannot make a temporary file"
    exit 1
  fi
  trap 'rm -f "$said"' EXIT
  trap 'exit 1' HUP INT TERM
  export READCA_SAID=$said READCA_SKIP=0
  settings+=("(Parameter.set 'Audio_Method 'Audio_Command)"
             "(Parameter.set 'Audio_Required_Format 'riff)"
             "(Parameter.set 'Audio_Command \"n=\$(wc -l < \$READCA_SAID); echo >> \$READCA_SAID; [ \$n -lt \$READCA_SKIP ] || cat \$FILE\")")
fi
if ((${#settings[@]} > 0)); then
  speaking=(--language catalan -b "${settings[@]}" '(tts_file "-" nil)')
fi
speak() {
  printf '%s' "$text" | iconv -c -f UTF-8 -t ISO-8859-15//TRANSLIT 2>/dev/null |
    festival "$@" "${speaking[@]}" 2>&1 >&"$sink"
}
if ! errors=$(speak --heap 1500000) || [[ $errors == *"ran out of storage"* ]]; then
  if [[ -n $audio ]]; then
    READCA_SKIP=$(wc -l < "$said")
    : > "$said"
  fi
  speak >/dev/null
  status=$?
  if ((status != 0)); then
    echo "readCa.sh: festival failed with status $status"
    exit 1
  fi
fi
