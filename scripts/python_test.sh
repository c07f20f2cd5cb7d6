#!/usr/bin/env bash
# Builds the Python module vandrel with Debian's setuptools, installs it with pip into a new
# virtual environment (no package index: everything comes from Debian), and runs its pytest
# tests there, from outside the source tree so only the installed module is imported.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
venv=$src/build/python-venv
python=/usr/bin/python3 # Debian's, whose site packages hold setuptools and pytest

rm -rf "$venv" build/python
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index --quiet "$src"
cd "$venv"
"$venv/bin/python" -c 'import vandrel; print("vandrel", vandrel.__version__, "from", vandrel.__file__)'
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$src/python/tests"
