"""Testing host software against ZOPSimulator from Python (standard library only).

- zopsim.control: the control channel's client (Panel, ControlError, F3 to F6)
- zopsim.Simulator: a headless simulator on ports the system chose
- the pytest plugin (zopsim.pytest_plugin): fixtures zop_simulator and zop_panel
"""

from .control import F3, F4, F5, F6, ControlError, LcdCheckError, Panel
from .simulator import Simulator, SimulatorError

__all__ = ["ControlError", "LcdCheckError", "F3", "F4", "F5", "F6", "Panel", "Simulator", "SimulatorError"]
# The version of the program it drives: they are released together.
__version__ = "1.1.0"
