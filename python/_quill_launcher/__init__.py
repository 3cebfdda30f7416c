"""The `quill` console script. It lives outside the quill package, whose import loads numpy
and the compiled core, so that Ctrl-C while they load ends the command like any other
interruption ("Interrupted.", status 130) rather than with a traceback."""

import os
import sys


def entry() -> None:
    # numpy's OpenBLAS starts a thread and a buffer per core when it loads, and exits the
    # process (status 1, which reveal uses for "no hidden message") when they do not fit in
    # an address space limit; the command does no linear algebra, so one thread is enough.
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    try:
        from quill.command.cli import main
    except KeyboardInterrupt:
        print("Interrupted.", file=sys.stderr)
        sys.exit(130)
    sys.exit(main())
