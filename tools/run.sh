#!/usr/bin/env bash
# The kit's main job on this computer.
set -euo pipefail
ados=$1
exec "$ados" endbanner
