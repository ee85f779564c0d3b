ZT
X
next.cmd one two
