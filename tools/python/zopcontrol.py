"""The control channel's client now lives in the zopsim package (python/ in
this repository, `pip install ./python`); this module keeps old imports of
zopcontrol working, from an installed zopsim or from this checkout."""

import os
import sys

try:
    from zopsim.control import *  # noqa: F401,F403
    from zopsim.control import __all__  # noqa: F401
except ImportError:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
    from zopsim.control import *  # noqa: F401,F403
    from zopsim.control import __all__  # noqa: F401
