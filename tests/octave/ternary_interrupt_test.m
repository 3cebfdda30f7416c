function ternary_interrupt_test()
% TERNARY_INTERRUPT_TEST  Ctrl-C during a long quillset_ternary: a SIGINT sent to this
% Octave half a second into a call of about 2.5 s (512 x 512, h = 14, 512 MB of path store
% per layer) ends the call with "The call was interrupted." (quill:interrupted) well before
% it would have ended, and the next call runs as usual. Linux only, like interrupt_test.
  if ~isunix() || ~exist('/proc/self/status', 'file')
    return;
  end
  rand('state', 5);
  x = uint8(randi([0 255], 512, 512));
  [plus, minus] = quillhill(x);
  msg = uint8(rand(100000, 1) < 0.5);
  system(sprintf('sleep 0.5; kill -INT %d', getpid()), false, 'async');
  started = tic();
  got = '';
  text = '';
  try
    quillset_ternary(x, msg, plus, minus, 14);
  catch err
    got = err.identifier;
    text = err.message;
  end
  took = toc(started);
  check('SIGINT ends quillset_ternary', strcmp(got, 'quill:interrupted') && ...
        strcmp(text, 'The call was interrupted.'), sprintf('[%s] after %.2f s', got, took));
  check('... within a second', took < 1.5, sprintf('%.2f s', took));
  [y, ~, layers] = quillset_ternary(x(1:100, 1:100), msg(1:2000), plus(1:100, 1:100), ...
                                    minus(1:100, 1:100));
  check('quillset_ternary works after the interrupt', ...
        isequal(quillget_ternary(y, layers), msg(1:2000)));
end
