function costs_test()
% COSTS_TEST  quillcosts: result sizes and forbidden directions of each cost, the column
% order of pictures and coefficient planes, and every refusal with its identifier. The
% prices themselves are compared with Python's, bit for bit, by test_octave_costs.py.
  x = uint8(mod((1:24)' * (1:20) * 7, 256));
  x(1, 1) = 255;
  x(2, 2) = 0;
  for name = {'hill', 's-uniward', 'wow'}
    [plus, minus] = quillcosts(name{1}, x);
    check([name{1} ': sizes'], isequal(size(plus), size(x)) && isequal(size(minus), size(x)));
    check([name{1} ': range ends forbidden'], isinf(plus(1, 1)) && isinf(minus(2, 2)) && ...
          isfinite(minus(1, 1)) && isfinite(plus(2, 2)));
  end
  [plus, minus] = quillcosts('hill', x);
  [hp, hm] = quillhill(x);
  check('hill: the prices of quillhill', isequal(plus, hp) && isequal(minus, hm));
  % a transposed picture gives the transposed prices (the kernels swap roles, so only to
  % rounding): rows and columns are read as such
  [pt, ~] = quillcosts('s-uniward', x');
  [p, ~] = quillcosts('s-uniward', x);
  d = abs(pt - p') ./ p';
  check('s-uniward: the transposed picture', max(d(isfinite(d))) < 1e-12);
  colour = cat(3, x, flipud(x), fliplr(x));
  [pc, ~] = quillcosts('mipod', colour, 0.3);
  [p2, ~] = quillcosts('mipod', flipud(x), 0.3);
  check('mipod: colour channels priced one by one', isequal(size(pc), size(colour)) && ...
        isequal(pc(:, :, 2), p2));

  q = 4 * ones(8, 8);
  c = zeros(16, 24);
  c(1, 1) = 1023;   % DC of block (1, 1) at the top of its range
  c(10, 2) = -1023; % AC (1, 1) of block (2, 1) at the bottom of its range
  c(3:4, 9:12) = 3;
  for name = {'j-uniward', 'uerd'}
    [plus, minus] = quillcosts(name{1}, c, q);
    check([name{1} ': sizes'], isequal(size(plus), size(c)));
    check([name{1} ': range ends forbidden'], isinf(plus(1, 1)) && isinf(minus(10, 2)));
  end
  check('nzac', quillcosts('nzac', c) == 1 + 8);
  [cover, plus, minus] = quillcosts('si-uniward', x, q);
  check('si-uniward: whole blocks', isequal(size(cover), [24 24]) && isequal(size(plus), [24 24]));
  check('si-uniward: one direction at most', ~any(isfinite(plus(:)) & isfinite(minus(:))));

  few = 'Too few input parameters (2 or 3 expected)';
  cases = {
    'no arguments', few, 2, @() quillcosts(), 'quill:tooFewInputs'
    'no picture', few, 2, @() quillcosts('wow'), 'quill:tooFewInputs'
    'no payload', few, 2, @() quillcosts('mipod', x), 'quill:tooFewInputs'
    'no table', few, 2, @() quillcosts('uerd', c), 'quill:tooFewInputs'
    'unknown name', ['The cost name must be one of ''hill'', ''s-uniward'', ''wow'', ' ...
      '''mipod'', ''j-uniward'', ''uerd'', ''si-uniward'' or ''nzac''.'], 2, ...
      @() quillcosts('juniward', c, q), 'quill:costName'
    'name not text', ['The cost name must be one of ''hill'', ''s-uniward'', ''wow'', ' ...
      '''mipod'', ''j-uniward'', ''uerd'', ''si-uniward'' or ''nzac''.'], 2, ...
      @() quillcosts(1, x), 'quill:costName'
    'three results of hill', 'Too many output arguments for this cost.', 3, ...
      @() quillcosts('hill', x), 'quill:tooManyOutputs'
    'double picture', ...
      'The picture must be a uint8 array of two dimensions (grey) or three (colour).', 2, ...
      @() quillcosts('wow', double(x)), 'quill:pictureClass'
    'sigma not a scalar', 'Sigma must be a real numeric scalar.', 2, ...
      @() quillcosts('s-uniward', x, [1 2]), 'quill:sigmaClass'
    'sigma zero', 'The sigma must be a finite number greater than 0.', 2, ...
      @() quillcosts('s-uniward', x, 0), 'quill:sigma'
    'payload NaN', 'The payload must be a finite number of at least 0.', 2, ...
      @() quillcosts('mipod', x, NaN), 'quill:payloadValue'
    'payload too large', 'The payload must be less than log2(3) bits per pixel.', 2, ...
      @() quillcosts('mipod', x, 2), 'quill:payloadCapacity'
    'plane not of whole blocks', ...
      'The coefficients must be a 2-D plane whose sides are multiples of 8.', 2, ...
      @() quillcosts('uerd', zeros(12, 16), q), 'quill:coefficientShape'
    'a (2, 2, 8, 8) array, which only the other front ends take', ...
      'The coefficients must be a 2-D plane whose sides are multiples of 8.', 2, ...
      @() quillcosts('j-uniward', zeros(2, 2, 8, 8), q), 'quill:coefficientShape'
    'fractional coefficient', 'The coefficients must be real numbers holding integers.', 2, ...
      @() quillcosts('j-uniward', c + 0.5, q), 'quill:coefficientClass'
    'DC out of range', 'The DC coefficients must lie in -1024..1023.', 2, ...
      @() quillcosts('uerd', [-1025 zeros(1, 7); zeros(7, 8)], q), 'quill:coefficientRange'
    'AC out of range', 'The AC coefficients must lie in -1023..1023.', 2, ...
      @() quillcosts('j-uniward', [0 1e6 zeros(1, 6); zeros(7, 8)], q), 'quill:coefficientRange'
    'logical table', ['The quantisation table must be a real numeric array (not logical, ' ...
      'char, complex or sparse).'], 2, @() quillcosts('uerd', c, true(8)), 'quill:tableClass'
    'char table', ['The quantisation table must be a real numeric array (not logical, ' ...
      'char, complex or sparse).'], 2, ...
      @() quillcosts('j-uniward', c, repmat('a', 8, 8)), 'quill:tableClass'
    'complex table', ['The quantisation table must be a real numeric array (not logical, ' ...
      'char, complex or sparse).'], 2, @() quillcosts('uerd', c, q + 1i), 'quill:tableClass'
    'sparse table', ['The quantisation table must be a real numeric array (not logical, ' ...
      'char, complex or sparse).'], 2, @() quillcosts('uerd', c, sparse(q)), 'quill:tableClass'
    'logical coefficients', 'The coefficients must be real numbers holding integers.', 2, ...
      @() quillcosts('uerd', true(8), q), 'quill:coefficientClass'
    'char coefficients', 'The coefficients must be real numbers holding integers.', 2, ...
      @() quillcosts('j-uniward', repmat('a', 8, 8), q), 'quill:coefficientClass'
    'complex coefficients', 'The coefficients must be real numbers holding integers.', 2, ...
      @() quillcosts('uerd', c + 1i, q), 'quill:coefficientClass'
    'sparse coefficients', 'The coefficients must be real numbers holding integers.', 2, ...
      @() quillcosts('j-uniward', sparse(c), q), 'quill:coefficientClass'
    'table 4 x 4', 'The quantisation table must be 8 x 8.', 2, ...
      @() quillcosts('uerd', c, ones(4)), 'quill:tableShape'
    'table of zeros', 'The quantisation table values must lie in 1..65535.', 2, ...
      @() quillcosts('j-uniward', c, zeros(8)), 'quill:tableValues'
    'precover of doubles', 'The precover must be a 2-D array of 8-bit values.', 3, ...
      @() quillcosts('si-uniward', double(x), q), 'quill:precoverClass'
  };
  for i = 1:rows(cases)
    check_error(['quillcosts: ' cases{i, 1}], cases{i, 2}, cases{i, 3}, cases{i, 4}, cases{i, 5});
  end
end
