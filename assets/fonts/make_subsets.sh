#!/usr/bin/env bash
# Regenerates the font subsets the window embeds from Debian's fonts-dejavu-core and
# fonts-symbola (fontTools.subset from python3-fonttools). The DejaVu subsets keep the scripts names
# and messages are likely to use (Latin, Greek, Cyrillic) and the symbols of the screens; other
# scripts come from a system fallback font at run time. Symbola gives only the three pictographs
# above U+FFFF.
set -euo pipefail
cd "$(dirname "$0")"
dejavu=/usr/share/fonts/truetype/dejavu
symbola=/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf
text_ranges="U+0020-007E,U+00A0-024F,U+0370-03FF,U+0400-052F,U+1E00-1EFF,U+2000-206F,U+20A0-20CF,U+2100-214F,U+2190-21FF,U+2200-22FF,U+2500-259F,U+25A0-25FF,U+2600-27BF,U+FFFD"
common=(--no-hinting --layout-features= --notdef-outline --name-IDs='*' --name-languages='*')
/usr/bin/python3 -m fontTools.subset "$dejavu/DejaVuSans.ttf" --unicodes="$text_ranges" "${common[@]}" --output-file=DejaVuSans-subset.ttf
/usr/bin/python3 -m fontTools.subset "$dejavu/DejaVuSans-Bold.ttf" --unicodes="$text_ranges" "${common[@]}" --output-file=DejaVuSans-Bold-subset.ttf
/usr/bin/python3 -m fontTools.subset "$dejavu/DejaVuSansMono.ttf" --unicodes="$text_ranges" "${common[@]}" --output-file=DejaVuSansMono-subset.ttf
/usr/bin/python3 -m fontTools.subset "$symbola" --unicodes="U+1F50D,U+1F517,U+1F680" "${common[@]}" --output-file=Symbola-pictographs.ttf
