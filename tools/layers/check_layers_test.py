#!/usr/bin/env python3
"""The include check on a small tree of its own, judged by the layer table
the build wrote: every wrong include is reported at its line, and the
right ones are not. Usage: check_layers_test.py <layers.txt>."""

import os
import sys
import tempfile
import unittest

import check_layers

TABLE = None

# path -> text; the comment names the fault a line must raise.
TREE = {
    'common/a/fine.h': '#include "kxsys/kx_time.h"\n#include "platform/clock.h"\n#include <string>\n',
    'common/a/up.h': '#include "common/a/fine.h"\n#include "database/connection/database.h"\n',  # line 2
    'common/a/internal.cpp': '#include "kxsys/core/rc.h"\n',  # line 1: internal header of kxsys
    'database/x.cpp': '#include "common/a/fine.h"\n#include "tests/support/private_db.h"\n',  # line 2
    'database/x_test.cpp': '#include "database/helper.h"\n#include "tests/support/private_db.h"\n',
    'database/helper.h': '#include "tests/support/private_db.h"\n',  # only test code includes it
    'platform/low.h': '#include "kxsys/kx_time.h"\n',  # line 1: platform is below kxsys
    'kxsys/core/rc.h': '#pragma once\n',
    'kxsys/core/internal.h': '#pragma once\nKX_API void KxHidden(void);\n',  # line 2: export outside include/
    'kxsys/include/kxsys/kxsys.h': '#include "kxsys/kx_time.h"\n',
    'kxsys/include/kxsys/kx_time.h': '#pragma once\n',
    'kxsys/include/kxsys/kx_left_out.h': '#pragma once\n',  # the umbrella leaves it out
}


class CheckLayersTest(unittest.TestCase):
    def test_reports_each_wrong_include_at_its_line(self):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in TREE.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), 'w') as f:
                    f.write(text)
            faults = check_layers.check(TABLE, root)
        places = sorted(f.split(': ', 1)[0] for f in faults)
        self.assertEqual(places, sorted([
            'common/a/internal.cpp:1',
            'common/a/up.h:2',
            'database/x.cpp:2',
            'kxsys/core/internal.h:2',
            'kxsys/include/kxsys/kxsys.h',
            'platform/low.h:1',
        ]), '\n'.join(faults))
        self.assertIn('common may not include database/connection/database.h (layer database;', '\n'.join(faults))

    def test_exit_code_and_report(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, 'common'))
            with open(os.path.join(root, 'common', 'up.cpp'), 'w') as f:
                f.write('#include "database/recordset/recordset.h"\n')
            self.assertEqual(check_layers.main(['check_layers.py', TABLE, root]), 1)
            os.remove(os.path.join(root, 'common', 'up.cpp'))
            self.assertEqual(check_layers.main(['check_layers.py', TABLE, root]), 0)


if __name__ == '__main__':
    TABLE = sys.argv.pop(1)
    unittest.main()
