function ternary_interrupt_test()
% TERNARY_INTERRUPT_TEST  Ctrl-C during a long quillset_ternary: a SIGINT that comes while
% the call runs (1024 x 1024 at h = 15, seconds on the fastest form, repeated until the
% signal comes; 4 GB of path store per layer, little of it touched by then) ends it within
% two seconds of the signal with "The call was interrupted." (quill:interrupted), and the
% next call runs as usual. Linux only, like interrupt_test.
  if ~isunix() || ~exist('/proc/self/status', 'file')
    return;
  end
  rand('state', 5);
  x = uint8(randi([0 255], 1024, 1024));
  [plus, minus] = quillhill(x);
  msg = uint8(rand(400000, 1) < 0.5);
  [got, text, latency, calls] = interrupt_after(@() quillset_ternary(x, msg, plus, minus, 15));
  check('SIGINT ends quillset_ternary', strcmp(got, 'quill:interrupted') && ...
        strcmp(text, 'The call was interrupted.'), sprintf('[%s] after %d calls', got, calls));
  check('... within two seconds of the signal', latency < 2, sprintf('%.2f s', latency));
  [y, ~, layers] = quillset_ternary(x(1:100, 1:100), msg(1:2000), plus(1:100, 1:100), ...
                                    minus(1:100, 1:100));
  check('quillset_ternary works after the interrupt', ...
        isequal(quillget_ternary(y, layers), msg(1:2000)));
end
