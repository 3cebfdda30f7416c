function allocation_test()
% ALLOCATION_TEST  A result array that the host cannot allocate gives the documented "Not
% enough memory" text, leaves nothing behind, and the identical call then succeeds. The
% address space of this Octave is capped just above its current size with prlimit, so
% that the 100 MB result (and nothing smaller) cannot be made; Linux only.
  if ~exist('/proc/self/status', 'file') || system('command -v prlimit >/dev/null 2>&1') ~= 0
    return;
  end
  n = 1e8;
  s = zeros(n, 1, 'uint8');
  pb = zeros(n, 1, 'uint8');
  msg = zeros(n / 8, 1, 'uint8'); % width 8 at h = 5: a path store of 4 bytes per element
  no_memory = sprintf('Not enough memory (%d byte array could not be allocated).', n);
  got = cell(1, 2);
  ids = cell(1, 2);
  cap(50);
  try
    x = quillget(s, n, 5);
  catch err
    [got{1}, ids{1}] = deal(err.message, err.identifier);
  end
  try
    [cost, st] = quillset(s, msg, pb, 5);
  catch err
    [got{2}, ids{2}] = deal(err.message, err.identifier);
  end
  cap(0);
  check('quillget: the host cannot allocate the message', strcmp(got{1}, no_memory), got{1});
  check('quillset: the host cannot allocate the stego vector', strcmp(got{2}, no_memory), got{2});
  check('... both as quill:outOfMemory', all(strcmp(ids, 'quill:outOfMemory')), strjoin(ids));
  x = quillget(s, n, 5);
  check('the identical quillget then succeeds', isequal(size(x), [n 1]) && ~any(x));
  [cost, st] = quillset(s, msg, pb, 5);
  check('the identical quillset then succeeds', cost == 0 && isequal(size(st), [n 1]));
end

function cap(extra_mib)
  % Caps the address space at its current size plus extra_mib, or lifts the cap (0).
  if extra_mib == 0
    limit = 'unlimited';
  else
    status = fileread('/proc/self/status');
    kib = str2double(regexp(status, 'VmSize:\s*(\d+)', 'tokens', 'once'){1});
    limit = sprintf('%d', (kib + extra_mib * 1024) * 1024);
  end
  if system(sprintf('prlimit --pid %d --as=%s:', getpid(), limit)) ~= 0
    error('allocation_test: prlimit failed');
  end
end
