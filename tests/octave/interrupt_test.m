function interrupt_test()
% INTERRUPT_TEST  Ctrl-C during a long quillset: a SIGINT sent to this Octave one second
% into a call of several seconds ends the call within a second with "The call was
% interrupted." (quill:interrupted), and the next calls run as usual. Needs a POSIX shell
% with kill, so it runs only on Linux.
  if ~isunix() || ~exist('/proc/self/status', 'file')
    return;
  end
  n = 400000; % about 5 s at h = 17 with the AVX2 form, far longer without
  c = uint8(test_numbers(n, 81, 2));
  msg = uint8(test_numbers(n / 2, 82, 2));
  p = 1 + test_numbers(n, 83, 9);
  for prices = {p, uint8(p)}
    system(sprintf('sleep 1; kill -INT %d', getpid()), false, 'async');
    started = tic();
    got = '';
    try
      quillset(c, msg, prices{1}, 17);
    catch err
      got = err.identifier;
    end
    took = toc(started);
    check(sprintf('SIGINT ends quillset (%s prices)', class(prices{1})), ...
          strcmp(got, 'quill:interrupted'), sprintf('[%s] after %.2f s', got, took));
    check(sprintf('... within a second (%s prices)', class(prices{1})), took < 2, ...
          sprintf('%.2f s', took));
  end
  [cost, st] = quillset(c(1:2000), msg(1:1000), p(1:2000), 10);
  check('quillset works after the interrupt', isequal(quillget(st, 1000, 10), msg(1:1000)));
end
