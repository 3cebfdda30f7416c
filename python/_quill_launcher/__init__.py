"""The `quill` console script. It lives outside the quill package, whose import loads numpy
and the compiled core, so that Ctrl-C while they load ends the command like any other
interruption ("Interrupted.", status 130) rather than with a traceback."""

import sys


def entry() -> None:
    try:
        from quill.command.cli import main
    except KeyboardInterrupt:
        print("Interrupted.", file=sys.stderr)
        sys.exit(130)
    sys.exit(main())
