function octave_bench(mex_dir, out_file, side, repeat)
% OCTAVE_BENCH  Times quillset as users call it: [cost, stego] = quillset(cover, message,
% prices, 10) on a fresh SIDE x SIDE cover (as a column), double and uint8 prices, payloads
% 1/2 and 0.4. Each setting is checked once against quillget, then timed REPEAT times; the
% fastest call counts. Writes one line per setting to OUT_FILE: its name, then seconds per
% call. Run by scripts/bench.
  addpath(mex_dir);
  if ~strcmp(which('quillset'), fullfile(mex_dir, 'quillset.mex'))
    error('octave_bench: quillset is not the plug-in in %s', mex_dir);
  end
  h = 10;
  n = side * side;
  rand('seed', 7);
  cover = uint8(rand(n, 1) < 0.5);
  real_prices = 0.25 + 7.75 * rand(n, 1);
  byte_prices = uint8(1 + floor(12 * rand(n, 1)));
  out = fopen(out_file, 'w');
  payloads = {'0.5', 0.5; '0.4', 0.4};
  for c = 1:2
    for p = 1:2
      m = floor(payloads{p, 2} * n);
      message = uint8(rand(m, 1) < 0.5);
      if c == 1
        prices = real_prices; label = 'double';
      else
        prices = byte_prices; label = 'uint8';
      end
      [cost, stego] = quillset(cover, message, prices, h);
      if ~isequal(quillget(stego, m, h), message)
        error('octave_bench: the stego vector does not carry the message (%s)', label);
      end
      changed = stego ~= (cover ~= 0);
      if abs(sum(double(prices(changed))) - cost) > 1e-3 * max(1, cost)
        error('octave_bench: the cost is not the price of the changed elements (%s)', label);
      end
      best = Inf;
      for r = 1:repeat
        t = tic;
        [cost, stego] = quillset(cover, message, prices, h); %#ok<ASGLU>
        best = min(best, toc(t));
      end
      fprintf(out, 'octave/%s/p:%s/h:%d/n:%d %.9g\n', label, payloads{p, 1}, h, n, best);
    end
  end
  fclose(out);
end
