#!/usr/bin/python3
"""Prints every key of an INI file as read by configparser: one line
"section<TAB>key<TAB>hex of the cp1251 value" each. Fails on duplicate
sections or keys and on lines that are not CR LF terminated."""
import configparser
import sys

data = open(sys.argv[1], 'rb').read()
if data and not data.endswith(b'\r\n'):
    sys.exit('last line is not CR LF terminated')
if data.replace(b'\r\n', b'').count(b'\n') or data.replace(b'\r\n', b'').count(b'\r'):
    sys.exit('a line break other than CR LF')
parser = configparser.ConfigParser(interpolation=None, delimiters=('=',), comment_prefixes=(),
                                   inline_comment_prefixes=None, strict=True, empty_lines_in_values=False)
parser.optionxform = str
parser.read_string(data.decode('cp1251'))
for section in parser.sections():
    for key, value in parser.items(section, raw=True):
        sys.stdout.write('%s\t%s\t%s\n' % (section, key, value.encode('cp1251').hex()))
