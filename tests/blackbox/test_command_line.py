"""The command line: messages, usage text, streams and exit statuses."""

import unittest

from harness import Running, Site, free_port, run_to_end

USAGE_BODY = (b"  -port int\n"
              b"    \tport to listen on (default: auto-select from 8080-8099)\n"
              b"  -stable\n"
              b"    \tpersistent server: no auto-close, no heartbeat injection\n")


class CommandLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site()

    @classmethod
    def tearDownClass(cls):
        cls.site.cleanup()

    def assertUsageOnly(self, stderr):
        header, _, body = stderr.partition(b"\n")
        self.assertRegex(header, rb"^Usage of .*tovamere(\.exe)?:$")
        self.assertEqual(body, USAGE_BODY)

    def test_help_forms_print_usage_on_stderr_and_exit_0(self):
        for args in (["-h"], ["-help"], ["--h"], ["--help"], ["-help=whatever"], ["-h", "-port", "abc"]):
            with self.subTest(args=args):
                result = run_to_end(self.site, args)
                self.assertEqual(result.status, 0)
                self.assertEqual(result.stdout, b"")
                self.assertUsageOnly(result.stderr)

    def test_bad_command_lines_print_message_and_usage_and_exit_2(self):
        cases = [
            (["-port", "08080"], b'invalid value "08080" for flag -port: parse error'),
            (["-port", "abc"], b'invalid value "abc" for flag -port: parse error'),
            (["-port="], b'invalid value "" for flag -port: parse error'),
            (["-port", "9223372036854775808"],
             b'invalid value "9223372036854775808" for flag -port: value out of range'),
            (["-port"], b"flag needs an argument: -port"),
            (["-stable=yes"], b'invalid boolean value "yes" for -stable: parse error'),
            (["-Port", "9000"], b"flag provided but not defined: -Port"),
            (["---port"], b"bad flag syntax: ---port"),
            (["-port", "abc", "-h"], b'invalid value "abc" for flag -port: parse error'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run_to_end(self.site, args)
                self.assertEqual(result.status, 2)
                self.assertEqual(result.stdout, b"")
                first, _, usage = result.stderr.partition(b"\n")
                self.assertEqual(first, message)
                self.assertUsageOnly(usage)

    def test_usage_header_names_the_program_as_invoked(self):
        result = run_to_end(self.site, ["-h"])
        header = result.stderr.split(b"\n")[0]
        self.assertTrue(header.endswith(b"tovamere.exe:") or header.endswith(b"tovamere:"), header)

    def test_accepted_port_forms_and_stable_values(self):
        port = free_port()
        cases = [
            (["-stable", "-port", str(port)], True),
            (["-stable", "-port=%d" % port], True),
            (["-stable", "--port", str(port)], True),
            (["--stable", "--port=%d" % port], True),
            (["-stable", "-port", hex(port)], True),
            (["-stable", "-port", "+%d" % port], True),
            (["-stable", "-port", "1", "-port", str(port)], True),
            (["-stable=0", "-stable=1", "-port", oct(port)], True),
            (["-port", str(port), "-stable", "false"], True),   # "false" ends the flags
            (["-port", str(port), "extra", "-stable"], False),  # everything after "extra" is ignored
            (["-port", str(port), "--", "-stable"], False),
            (["-port", str(port), "-stable=false"], False),
        ]
        for args, stable in cases:
            with self.subTest(args=args):
                with Running(self.site, args) as program:
                    self.assertEqual(program.port, port)
                    self.assertEqual(b"Mode:   stable (persistent)\n" in program.stdout, stable)


if __name__ == "__main__":
    unittest.main()
