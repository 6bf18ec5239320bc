"""The example uses the zopsim pytest plugin (`pip install ./python`), which
gives every test a headless simulator of its own with the host connected:
the fixture zop_panel. Tell it where the programs are:

    python3 -m pytest -n auto tests/e2e/pytest_example \\
        --zop-simulator build/ZOPSimulator --zop-host build/zopdemohost

or set ZOP_SIMULATOR and ZOP_DEMO_HOST. Nothing else is needed here.
"""
