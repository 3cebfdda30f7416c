function interrupt_test()
% INTERRUPT_TEST  Ctrl-C during a long quillset: a SIGINT that comes while the call runs
% ends it with "The call was interrupted." (quill:interrupted), in both price classes, and
% the next calls run as usual. The call of n = 4000000 at h = 17 lasts seconds on the
% fastest form, and interrupt_after repeats it until the signal comes; it ends within two
% seconds of the signal. At h = 26, where one sweep is 2^26 states, a small cover's call
% ends within half a second (generous bounds: milliseconds are measured). Linux only.
  if ~isunix() || ~exist('/proc/self/status', 'file')
    return;
  end
  n = 400000;
  c = repmat(uint8(test_numbers(n, 81, 2)), 10, 1);
  msg = repmat(uint8(test_numbers(n / 2, 82, 2)), 10, 1);
  p = repmat(1 + test_numbers(n, 83, 9), 10, 1);
  % cover elements, message bits, height, bound on the latency in seconds
  cases = {numel(c), numel(msg), 17, 2; 1000, 10, 26, 0.5};
  for i = 1:rows(cases)
    [k, m, h, bound] = cases{i, :};
    for prices = {p(1:k), uint8(p(1:k))}
      [got, ~, latency, calls] = interrupt_after(@() quillset(c(1:k), msg(1:m), prices{1}, h));
      what = sprintf('h = %d, %s prices', h, class(prices{1}));
      check(sprintf('SIGINT ends quillset (%s)', what), strcmp(got, 'quill:interrupted'), ...
            sprintf('[%s] after %d calls', got, calls));
      check(sprintf('... within %g s of the signal (%s)', bound, what), latency < bound, ...
            sprintf('%.3f s', latency));
    end
  end
  [cost, st] = quillset(c(1:2000), msg(1:1000), p(1:2000), 10);
  check('quillset works after the interrupt', isequal(quillget(st, 1000, 10), msg(1:1000)));
end
