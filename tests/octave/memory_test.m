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
  unload_after_clear(c, msg, p);
end

function unload_after_clear(c, msg, p)
  % The plug-ins keep their path stores (30 MiB here) for the next calls; clear unloads
  % the plug-in, which gives them back. A plug-in that cannot be unloaded (one with a
  % unique symbol) keeps them.
  v = int64(c) + 7;
  cases = {'quillset', @() quillset(c, msg, p, 12); ...
           'quillset_ternary', @() quillset_ternary(v, msg, p, p, 12)};
  for i = 1:rows(cases)
    clear(cases{i, 1}); % the store of an earlier call goes first
    before = resident_kib();
    [a, b] = cases{i, 2}();
    kept = resident_kib() - before;
    clear(cases{i, 1});
    given = kept - (resident_kib() - before);
    check([cases{i, 1} ': the path store stays resident after the call'], kept > 20 * 1024, ...
          sprintf('+%d KiB', kept));
    check([cases{i, 1} ': clear gives it back'], given > 20 * 1024, ...
          sprintf('%d of %d KiB given back', given, kept));
  end
end

function kib = resident_kib()
  status = fileread('/proc/self/status');
  kib = str2double(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end

function kib = peak_kib()
  status = fileread('/proc/self/status');
  kib = str2double(regexp(status, 'VmHWM:\s*(\d+)', 'tokens', 'once'){1});
end
