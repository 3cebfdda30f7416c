function interrupt_test()
% INTERRUPT_TEST  Ctrl-C during a long quillset: a SIGINT that comes while the call runs
% ends it within two seconds of the signal with "The call was interrupted."
% (quill:interrupted), in both price classes, and the next calls run as usual. The call
% (n = 4000000 at h = 17) lasts seconds on the fastest form, and interrupt_after repeats
% it until the signal comes. Linux only.
  if ~isunix() || ~exist('/proc/self/status', 'file')
    return;
  end
  n = 400000;
  c = repmat(uint8(test_numbers(n, 81, 2)), 10, 1);
  msg = repmat(uint8(test_numbers(n / 2, 82, 2)), 10, 1);
  p = repmat(1 + test_numbers(n, 83, 9), 10, 1);
  for prices = {p, uint8(p)}
    [got, ~, latency, calls] = interrupt_after(@() quillset(c, msg, prices{1}, 17));
    what = class(prices{1});
    check(sprintf('SIGINT ends quillset (%s prices)', what), ...
          strcmp(got, 'quill:interrupted'), sprintf('[%s] after %d calls', got, calls));
    check(sprintf('... within two seconds of the signal (%s prices)', what), latency < 2, ...
          sprintf('%.2f s', latency));
  end
  [cost, st] = quillset(c(1:2000), msg(1:1000), p(1:2000), 10);
  check('quillset works after the interrupt', isequal(quillget(st, 1000, 10), msg(1:1000)));
end
