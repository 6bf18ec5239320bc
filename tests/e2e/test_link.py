"""The TCP link as the host sees it: the power-up package on connect, the
watchdog rhythm while the host acknowledges, and a port already in use."""

import e2e_support as e2e


class TcpLinkTest(e2e.SimulatorTest):
    def test_power_up_then_one_watchdog_per_acknowledge(self):
        host = self.connect_host()  # checks the power-up package
        for _ in range(3):
            host.send(e2e.ACKNOWLEDGE_PACKAGE)
            self.assertEqual(host.read_package(), e2e.WATCHDOG_PACKAGE)

    def test_second_instance_on_the_same_port_fails_to_bind(self):
        with e2e.Simulator(self.xvfb, "-port", str(self.port)) as second:
            status = second.wait_for_exit()
            self.assertIn("Error binding zop socket to port %d\n" % self.port, second.stderr.text())
        self.assertNotEqual(status, 0)
        self.assertIsNone(self.simulator.process.poll(), "the first instance must keep running")


if __name__ == "__main__":
    e2e.main()
