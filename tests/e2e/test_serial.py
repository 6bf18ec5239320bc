"""The serial link through a pseudo-terminal pair: the power-up package goes
out at start, and the polled line carries the host's acknowledge."""

import e2e_support as e2e


class SerialLinkTest(e2e.unittest.TestCase):
    def test_power_up_at_start_then_watchdog_after_acknowledge(self):
        xvfb = self.enterContext(e2e.Xvfb())
        directory = self.enterContext(e2e.tempfile.TemporaryDirectory())
        ptys = self.enterContext(e2e.PtyPair(directory))
        host = e2e.SerialHost(ptys.host_end)
        self.addCleanup(host.close)
        simulator = self.enterContext(e2e.Simulator(xvfb, "-device", ptys.simulator_end))
        simulator.wait_for_output("starting simulator")

        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.assertEqual(host.read_package(), e2e.WATCHDOG_PACKAGE)


if __name__ == "__main__":
    e2e.main()
