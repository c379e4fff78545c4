#!/usr/bin/python3
"""Stands in for the database installer: records its arguments, standard
input and working directory in the files args.txt, stdin.txt and cwd.txt of
its working directory, prints lines of several shapes and ends as
FAKE_DBSETUP_EXIT says (a number, or "kill" to die by a signal)."""
import os
import signal
import sys

with open('args.txt', 'w') as f:
    f.write('\n'.join(sys.argv[1:]))
with open('cwd.txt', 'w') as f:
    f.write(os.getcwd())
data = sys.stdin.read()
for a in sys.argv[1:]:
    if a.startswith('--out='):
        with open(a[6:], 'w') as f:
            f.write('transcript\n')
with open('stdin.txt', 'w') as f:
    f.write(data)
with open('env.txt', 'w') as f:
    f.write(os.environ.get('TAVDBSETUP_PASSWORD', '-'))
out = sys.stdout
out.write('first line\r\n')
out.flush()
sys.stderr.write('from stderr\n')
sys.stderr.flush()
out.write('x' * 3000 + '\n')
out.write('last without a line feed')
out.flush()
mode = os.environ.get('FAKE_DBSETUP_EXIT', '0')
if mode == 'kill':
    os.kill(os.getpid(), signal.SIGKILL)
sys.exit(int(mode))
