"""The rows of texts.h for the Python checks (stub/check_stub.py,
tests/packer/docs.py), read through the C preprocessor as the compilers
read them: ids and texts come out resolved, with no second parser to drift.

    import texts_table
    for row in texts_table.rows(): ...

Each row is a Text: kind ("CAPTION", "CONTROL" or "MESSAGE"), name, key
("" for a message set by number only), id, stub (the stub's text), package
("stub", "empty", "package-name" or "text"), package_text, inserts (None
when shown as written, else how many the stub passes), inserts_what, what.
"""
import ast
import collections
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

Text = collections.namedtuple(
    "Text", "kind name key id stub package package_text inserts inserts_what what")

_EXPAND = r"""
#include "resources/texts.h"
#define PY_PACKAGE_STUB_TEXT "stub", None
#define PY_PACKAGE_EMPTY "empty", None
#define PY_PACKAGE_PACKAGE_NAME "package-name", None
#define PY_PACKAGE_TEXT_OF(text) "text", text
#define PY_INSERTS_SHOWN_AS_WRITTEN None, None
#define PY_INSERTS_FORMATTED(count, what) count, what
#define PY_ROW(kind, name, key, id, stub, package, inserts, what) \
  (#kind, #name, key, id, stub, PY_PACKAGE_##package, PY_INSERTS_##inserts, what),
[SFX_TEXTS(PY_ROW)]
"""


def rows(cpp="cpp"):
    """Every row of the table, in its order."""
    out = subprocess.run([cpp, "-P", "-DRC_INVOKED", "-I", ROOT, "-"], input=_EXPAND, capture_output=True,
                         text=True, check=True).stdout
    return [Text(*row) for row in ast.literal_eval(out.strip())]
