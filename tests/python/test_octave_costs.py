"""quill.costs and the Octave plug-in quillcosts give the same prices, to the last bit, and
the same failure texts for the same inputs. Pictures and coefficient planes go to Octave as
rows x cols matrices holding the same values as the C-order arrays of Python."""

import subprocess

import numpy as np
import pytest

from quill import QuillError, costs
from test_costs import CAMERA, COFFEE, quantised, table
from test_octave_ternary import MEX_DIR, MISSING, OCTAVE, REQUIRED

pytestmark = pytest.mark.skipif(MISSING is not None and not REQUIRED, reason=str(MISSING))


def plane(blocks):
    by, bx = blocks.shape[:2]
    return blocks.transpose(0, 2, 1, 3).reshape(8 * by, 8 * bx)


def make_cases():
    grey = CAMERA[180:228, 200:256]
    colour = COFFEE[150:182, 300:340]
    q = table(85)
    c = plane(quantised(CAMERA[96:144, 128:192], q))
    flat = np.zeros((16, 24), np.int16)
    return {
        # name: (cost, array, table or None, scalar or None)
        "hill-grey": ("hill", grey, None, None),
        "s-uniward-grey": ("s-uniward", grey, None, None),
        "s-uniward-sigma": ("s-uniward", grey, None, 0.25),
        "wow-colour": ("wow", colour, None, None),
        "mipod-grey": ("mipod", grey, None, 0.4),
        "mipod-colour": ("mipod", colour, None, 0.2),
        "j-uniward": ("j-uniward", c, q, None),
        "j-uniward-sigma": ("j-uniward", c, q, 0.05),
        "uerd": ("uerd", c, q, None),
        "uerd-flat": ("uerd", flat, q, None),
        "si-uniward": ("si-uniward", CAMERA[40:77, 60:101], q, None),
        "nzac": ("nzac", c, None, None),
        "error-mipod-payload": ("mipod", grey, None, -1.0),
        "error-coefficient-range": ("uerd", np.full((8, 8), 1500, np.int16), q, None),
    }


def python_prices(cost, x, q, scalar):
    if cost == "nzac":
        return (np.array([float(costs.nzac(x))]),)
    if cost == "si-uniward":
        cover, plus, minus = costs.si_uniward(x, q)
        return plane(cover).astype(np.float64), plane(plus), plane(minus)
    f = {
        "hill": costs.hill,
        "s-uniward": costs.s_uniward,
        "wow": costs.wow,
        "mipod": costs.mipod,
        "j-uniward": costs.j_uniward,
        "uerd": costs.uerd,
    }[cost]
    args = [x] + ([q] if q is not None else []) + ([scalar] if scalar is not None else [])
    return f(*args)


@pytest.fixture(scope="module")
def octave_results(tmp_path_factory):
    assert MISSING is None, MISSING
    work = tmp_path_factory.mktemp("octave_costs")
    lines = []
    for name, (cost, x, q, scalar) in make_cases().items():
        channels = x.shape[2] if x.ndim == 3 else 1
        # channel-major, each channel in C order
        np.moveaxis(x.reshape(x.shape[0], x.shape[1], channels), 2, 0).astype(np.float64).tofile(
            work / f"{name}.x"
        )
        if q is not None:
            q.astype(np.float64).tofile(work / f"{name}.q")
        lines.append(
            f"{name} {cost} {x.shape[0]} {x.shape[1]} {channels} "
            f"{int(q is not None)} {'none' if scalar is None else repr(scalar)}"
        )
    (work / "cases.txt").write_text("\n".join(lines) + "\n")
    script = f"""
addpath('{MEX_DIR}');
lines = strsplit(fileread('{work}/cases.txt'), "\\n");
for i = 1:numel(lines)
  w = strsplit(strtrim(lines{{i}}), ' ');
  if isempty(w{{1}}), continue; end
  base = fullfile('{work}', w{{1}});
  rows = str2double(w{{3}}); cols = str2double(w{{4}}); ch = str2double(w{{5}});
  f = fopen([base '.x']); v = fread(f, Inf, 'double'); fclose(f);
  x = permute(reshape(v, cols, rows, ch), [2 1 3]);
  if any(strcmp(w{{2}}, {{'hill', 's-uniward', 'wow', 'mipod', 'si-uniward'}}))
    x = uint8(x);
  end
  args = {{w{{2}}, x}};
  if str2double(w{{6}})
    f = fopen([base '.q']); q = fread(f, Inf, 'double'); fclose(f);
    args{{end + 1}} = reshape(q, 8, 8)';
  end
  if ~strcmp(w{{7}}, 'none'), args{{end + 1}} = str2double(w{{7}}); end
  try
    if strcmp(w{{2}}, 'nzac')
      out = {{quillcosts(args{{:}})}};
    elseif strcmp(w{{2}}, 'si-uniward')
      out = cell(1, 3); [out{{:}}] = quillcosts(args{{:}});
    else
      out = cell(1, 2); [out{{:}}] = quillcosts(args{{:}});
    end
    for k = 1:numel(out)
      f = fopen(sprintf('%s.out%d', base, k), 'w');
      fwrite(f, permute(out{{k}}, [2 1 3]), 'double'); fclose(f);
    end
  catch err
    f = fopen([base '.error'], 'w'); fputs(f, [err.identifier ' ' err.message]); fclose(f);
  end
end
"""
    done = subprocess.run(
        [OCTAVE, "--no-gui", "--quiet", "--no-init-file", "--eval", script],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    return work


@pytest.mark.parametrize("name", list(make_cases()))
def test_prices_as_in_octave(octave_results, name):
    cost, x, q, scalar = make_cases()[name]
    error_path = octave_results / f"{name}.error"
    if name.startswith("error-"):
        with pytest.raises(QuillError) as e:
            python_prices(cost, x, q, scalar)
        identifier, text = error_path.read_text().split(" ", 1)
        assert identifier.startswith("quill:") and identifier != "quill:error"
        assert text.rstrip("\n") == str(e.value)
        return
    assert not error_path.exists(), error_path.read_text()
    for k, want in enumerate(python_prices(cost, x, q, scalar), 1):
        got = np.fromfile(octave_results / f"{name}.out{k}", dtype=np.float64)
        # channel-major in Octave's file, channel-last in Python
        want = np.moveaxis(want, 2, 0) if want.ndim == 3 else want
        np.testing.assert_array_equal(got, want.ravel())
