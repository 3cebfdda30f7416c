function memory_test()
% MEMORY_TEST  quillset keeps path bits (2^h / 8 bytes per cover element) only for the
% stego vector: with one output the resident peak stays flat. Reads the peak from
% /proc/self/status, so it runs first and only on Linux.
  if ~exist('/proc/self/status', 'file')
    return;
  end
  n = 60000; % 30 MiB of path bits at h = 12
  c = uint8(test_numbers(n, 61, 2));
  msg = uint8(test_numbers(6000, 62, 2));
  p = 1 + test_numbers(n, 63, 9);
  base = peak_kib();
  cost1 = quillset(c, msg, p, 12);
  one = peak_kib() - base;
  [cost2, st] = quillset(c, msg, p, 12);
  two = peak_kib() - base;
  check('one output allocates no path store', one < 8 * 1024, sprintf('peak +%d KiB', one));
  check('two outputs: the path store shows in the peak', two > 24 * 1024, ...
        sprintf('peak +%d KiB', two));
  check('... and the same cost', cost1 == cost2 && isequal(quillget(st, 6000, 12), msg));
end

function kib = peak_kib()
  status = fileread('/proc/self/status');
  kib = str2double(regexp(status, 'VmHWM:\s*(\d+)', 'tokens', 'once'){1});
end
