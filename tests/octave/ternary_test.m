function ternary_test()
% TERNARY_TEST  Integration tests of the +-1 plug-ins: quillset_ternary, quillget_ternary,
% quillsim_ternary, quillbound_ternary, quillbound_binary and quillhill.
  rand('state', 11);
  round_trips();
  range_ends();
  orders_and_arguments();
  argument_errors();
  core_errors();
  bounds();
  simulator();
  hill_prices();
end

function [x, msg, plus, minus] = fixture(n, m)
  x = round(200 * rand(n, 1)) + 20;
  msg = uint8(rand(m, 1) < 0.5);
  plus = 0.1 + rand(n, 1);
  minus = 0.1 + rand(n, 1);
end

% Checks one embedding: shape and class kept, every change -1, 0 or +1 and allowed, the
% distortion the sum of the prices of the changes (in element order), the layers adding up
% to the message, and the message read back.
function check_embedding(name, x, msg, plus, minus, h, seed, y, distortion, layers)
  check([name ': class and shape'], strcmp(class(y), class(x)) && isequal(size(y), size(x)));
  d = double(y(:)) - double(x(:));
  if isa(x, 'uint64') || isa(x, 'int64')
    % beyond 2^53 the difference is computed on the exact integers
    up = y(:) > x(:);
    down = y(:) < x(:);
    d = zeros(numel(x), 1);
    d(up) = 1;
    d(down) = -1;
    check([name ': changes by at most 1'], isequal(y(up), x(up) + 1) && ...
          isequal(y(down), x(down) - 1));
  else
    check([name ': changes by at most 1'], all(abs(d) <= 1), sprintf('%g', max(abs(d))));
  end
  check([name ': no forbidden change'], all(isfinite(plus(d > 0))) && ...
        all(isfinite(minus(d < 0))));
  spent = 0;
  for k = find(d ~= 0)'
    if d(k) > 0
      spent = spent + plus(k);
    else
      spent = spent + minus(k);
    end
  end
  check([name ': distortion is the price of the changes'], distortion == spent, ...
        sprintf('%.17g vs %.17g', distortion, spent));
  check([name ': layers'], isequal(size(layers), [1 2]) && sum(layers) == numel(msg) && ...
        all(layers >= 0), mat2str(layers));
  check([name ': message read back'], isequal(quillget_ternary(y, layers, h, seed), msg(:) ~= 0));
end

function round_trips()
  classes = {'uint8', 'int8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64', 'double'};
  offsets = [0, -128, -300, 1000, -70000, 70000, -2^40, 2^40, -5];
  for i = 1:numel(classes)
    [x, msg, plus, minus] = fixture(3000, 900);
    x = cast(x + offsets(i), classes{i});
    if ~strcmp(classes{i}, 'double')
      x(1:3) = intmin(classes{i}); % the range ends among ordinary values
      x(4:6) = intmax(classes{i});
    end
    [y, distortion, layers] = quillset_ternary(x, msg, plus, minus);
    check_embedding(classes{i}, x, msg, plus, minus, 10, 0, y, distortion, layers);
  end
  % shapes: read in column order, given back in the same shape
  [x, msg, plus, minus] = fixture(2400, 500);
  shapes = {[1 2400], [40 60], [10 20 12]};
  for i = 1:numel(shapes)
    xs = reshape(int16(x), shapes{i});
    [y, distortion, layers] = quillset_ternary(xs, msg, reshape(plus, shapes{i}), minus, 10);
    check_embedding(sprintf('shape %s', mat2str(shapes{i})), xs, msg, plus, minus, 10, 0, y, ...
                    distortion, layers);
    [y1, d1, l1] = quillset_ternary(int16(x), msg, plus, minus, 10);
    check(sprintf('shape %s codes as the column', mat2str(shapes{i})), ...
          isequal(y1(:), y(:)) && d1 == distortion && isequal(l1, layers));
  end
  % heights, with seeds and the given order
  for h = [7, 12]
    for seed = {0, 99, []}
      [x, msg, plus, minus] = fixture(4000, 1000);
      [y, distortion, layers] = quillset_ternary(x, msg, plus, minus, h, seed{1});
      check_embedding(sprintf('h = %d, seed %s', h, mat2str(seed{1})), x, msg, plus, minus, ...
                      h, seed{1}, y, distortion, layers);
    end
  end
  % message bytes: any non-zero value is bit 1
  [x, msg, plus, minus] = fixture(1000, 200);
  m5 = msg * 5;
  [y, distortion] = quillset_ternary(x, msg, plus, minus);
  [y5, distortion5] = quillset_ternary(x, m5, plus, minus);
  check('message bytes 5 are bit 1', isequal(y5, y) && distortion5 == distortion);
  % an empty message changes nothing
  [y, distortion, layers] = quillset_ternary(x, zeros(0, 1, 'uint8'), plus, minus);
  check('empty message', isequal(y, x) && distortion == 0 && isequal(layers, [0 0]));
end

% A change that would leave the class's range is never made, whatever its price.
function range_ends()
  n = 2000;
  free = zeros(n, 1);
  ends = {
    'uint8',  uint8([zeros(n / 2, 1); 255 * ones(n / 2, 1)])
    'int8',   int8([-128 * ones(n / 2, 1); 127 * ones(n / 2, 1)])
    'uint16', uint16([zeros(n / 2, 1); 65535 * ones(n / 2, 1)])
    'int16',  int16([-32768 * ones(n / 2, 1); 32767 * ones(n / 2, 1)])
    'uint32', uint32([zeros(n / 2, 1); intmax('uint32') * ones(n / 2, 1)])
    'int32',  [intmin('int32') * ones(n / 2, 1, 'int32'); intmax('int32') * ones(n / 2, 1, 'int32')]
    'uint64', [zeros(n / 2, 1, 'uint64'); intmax('uint64') * ones(n / 2, 1, 'uint64')]
    'int64',  [intmin('int64') * ones(n / 2, 1, 'int64'); intmax('int64') * ones(n / 2, 1, 'int64')]
    'double', [-2^53 * ones(n / 2, 1); 2^53 * ones(n / 2, 1)]
  };
  msg = uint8(rand(300, 1) < 0.5);
  for i = 1:rows(ends)
    x = ends{i, 2};
    % free changes everywhere: only the range keeps the changes inward
    [y, distortion, layers] = quillset_ternary(x, msg, free, free);
    low = 1:n / 2;
    high = n / 2 + 1:n;
    check([ends{i, 1} ' range ends: changes only inward'], all(y(low) >= x(low)) && ...
          all(y(high) <= x(high)) && any(y(:) ~= x(:)));
    check([ends{i, 1} ' range ends: read back'], ...
          isequal(quillget_ternary(y, layers), msg) && distortion == 0);
    [s, d] = quillsim_ternary(x, free + 1, free + 1, 300);
    check([ends{i, 1} ' range ends: the simulator stays in range too'], ...
          all(s(low) >= x(low)) && all(s(high) <= x(high)) && any(s(:) ~= x(:)));
  end
  % uint64 values keep their bit planes: 2^63 + small values round trip exactly
  x = uint64(2)^63 + uint64(round(1000 * rand(n, 1)));
  [y, ~, layers] = quillset_ternary(x, msg, free + 1, free + 1);
  check('uint64 above 2^63 round trip', isequal(quillget_ternary(y, layers), msg) && ...
        all(y >= x - 1 & y <= x + 1));
end

function orders_and_arguments()
  [x, msg, plus, minus] = fixture(3000, 700);
  [y0, d0, l0] = quillset_ternary(x, msg, plus, minus);
  [y1, d1, l1] = quillset_ternary(x, msg, plus, minus, 10, 0);
  check('seed 0 and h = 10 are the defaults', isequal(y0, y1) && d0 == d1 && isequal(l0, l1));
  [y2, d2, l2] = quillset_ternary(x, msg, plus, minus, 10.9, uint64(0));
  check('h = 10.9 is 10, a uint64 seed as a double', isequal(y0, y2) && d0 == d2);
  [y3, ~, l3] = quillset_ternary(x, msg, plus, minus, 10, 5);
  check('another seed, another order', ~isequal(y3, y0));
  check('the extractor needs the seed', ~isequal(quillget_ternary(y3, l3, 10, 0), msg) && ...
        isequal(quillget_ternary(y3, l3, 10, 5), msg));
  big = intmax('uint64');
  [y4, ~, l4] = quillset_ternary(x, msg, plus, minus, 10, big);
  [y5, ~, l5] = quillset_ternary(x, msg, plus, minus, 10, big - 1);
  check('seeds 2^64 - 1 and 2^64 - 2 differ', ~isequal(y4, y5));
  check('seed 2^64 - 1 round trip', isequal(quillget_ternary(y4, l4, 10, big), msg));
  [y6, ~, l6] = quillset_ternary(x, msg, plus, minus, 10, []);
  check('[] is the given order, not seed 0', ~isequal(y6, y0) && ...
        isequal(quillget_ternary(y6, l6, 10, []), msg));
  check('layers of any numeric class', isequal(quillget_ternary(y0, int32(l0)), msg) && ...
        isequal(quillget_ternary(y0, l0'), msg));
  check('a double stego of an integer cover reads the same', ...
        isequal(quillget_ternary(double(y0), l0), msg));
  clear ans;
  quillget_ternary(y0, l0);
  check('quillget_ternary with no output does nothing', ~exist('ans', 'var'));
  check_error('quillget_ternary with no output reports nothing', '', 0, ...
              @() quillget_ternary('x', {}));
  [y, distortion] = quillset_ternary(x, msg, plus, minus);
  check('two outputs', isequal(y, y0) && distortion == d0);
end

function argument_errors()
  [x, msg, plus, minus] = fixture(100, 20);
  cover_class = 'The cover must be an integer array or a real double array holding integers.';
  cover_values = 'The cover values must be integers from -2^53 to 2^53.';
  stego_class = ...
      'The stego values must be an integer array or a real double array holding integers.';
  stego_values = 'The stego values must be integers from -2^53 to 2^53.';
  price_class = 'The prices must be real double arrays.';
  price_count = 'The prices must have as many elements as the cover.';
  seed = 'The seed must be an integer from 0 to 2^64 - 1, or [] for the given order.';
  sim_seed = 'The seed must be an integer from 0 to 2^64 - 1.';
  layers = 'The layer sizes must be two integers.';
  layer_range = 'The layer sizes must be at least 0 and at most the cover length.';
  bits = 'The payload must be a real numeric scalar.';
  payload = 'The payload must be a finite number of at least 0.';
  xf = x;
  xf(3) = 2.5;
  xn = x;
  xn(3) = NaN;
  [y, ~, l] = quillset_ternary(x, msg, plus, minus);
  cases = {
    'set: three arguments', 'Too few input parameters (4 to 6 expected)', ...
      @() quillset_ternary(x, msg, plus)
    'set: single cover', cover_class, @() quillset_ternary(single(x), msg, plus, minus)
    'set: logical cover', cover_class, @() quillset_ternary(x > 100, msg, plus, minus)
    'set: char cover', cover_class, @() quillset_ternary(char(x), msg, plus, minus)
    'set: complex cover', cover_class, @() quillset_ternary(x + 1i, msg, plus, minus)
    'set: sparse cover', cover_class, @() quillset_ternary(sparse(x), msg, plus, minus)
    'set: cell cover', cover_class, @() quillset_ternary({x}, msg, plus, minus)
    'set: fractional cover', cover_values, @() quillset_ternary(xf, msg, plus, minus)
    'set: NaN cover', cover_values, @() quillset_ternary(xn, msg, plus, minus)
    'set: cover above 2^53', cover_values, @() quillset_ternary([x; 2^53 + 2], msg, [plus; 1], [minus; 1])
    'set: Inf cover', cover_values, @() quillset_ternary([x; -Inf], msg, [plus; 1], [minus; 1])
    'set: double message', 'The message must be of type uint8.', ...
      @() quillset_ternary(x, double(msg), plus, minus)
    'set: single prices', price_class, @() quillset_ternary(x, msg, single(plus), minus)
    'set: sparse prices', price_class, @() quillset_ternary(x, msg, plus, sparse(minus))
    'set: complex prices', price_class, @() quillset_ternary(x, msg, plus, minus + 1i)
    'set: prices short', price_count, @() quillset_ternary(x, msg, plus(1:99), minus)
    'set: prices long', price_count, @() quillset_ternary(x, msg, plus, [minus; 1])
    'set: h empty', 'The submatrix height must not be empty.', ...
      @() quillset_ternary(x, msg, plus, minus, [])
    'set: h NaN', 'The submatrix height must be a finite number.', ...
      @() quillset_ternary(x, msg, plus, minus, NaN)
    'set: seed -1', seed, @() quillset_ternary(x, msg, plus, minus, 10, -1)
    'set: seed 1.5', seed, @() quillset_ternary(x, msg, plus, minus, 10, 1.5)
    'set: seed 2^64', seed, @() quillset_ternary(x, msg, plus, minus, 10, 2^64)
    'set: seed NaN', seed, @() quillset_ternary(x, msg, plus, minus, 10, NaN)
    'set: seed int64 -1', seed, @() quillset_ternary(x, msg, plus, minus, 10, int64(-1))
    'set: seed two values', seed, @() quillset_ternary(x, msg, plus, minus, 10, [1 2])
    'set: seed text', seed, @() quillset_ternary(x, msg, plus, minus, 10, 'a')
    'get: one argument', 'Too few input parameters (2 to 4 expected)', @() quillget_ternary(y)
    'get: logical stego', stego_class, @() quillget_ternary(y > 100, l)
    'get: fractional stego', stego_values, @() quillget_ternary(xf, l)
    'get: layers of three', layers, @() quillget_ternary(y, [l 0])
    'get: negative layer', layer_range, @() quillget_ternary(y, [-1 20])
    'get: layer of 2^31', layers, @() quillget_ternary(y, [2^31 0])
    'get: fractional layer', layers, @() quillget_ternary(y, [0.5 20])
    'get: layers as text', layers, @() quillget_ternary(y, 'ab')
    'get: layer above the cover', layer_range, @() quillget_ternary(y, [0 101])
    'get: seed -1', seed, @() quillget_ternary(y, l, 10, -1)
    'get: h = 32', 'Submatrix height must not exceed 31.', @() quillget_ternary(y, l, 32)
    'sim: three arguments', 'Too few input parameters (4 or 5 expected)', ...
      @() quillsim_ternary(x, plus, minus)
    'sim: logical cover', cover_class, @() quillsim_ternary(x > 1, plus, minus, 10)
    'sim: prices short', price_count, @() quillsim_ternary(x, plus, minus(2:end), 10)
    'sim: bits NaN', payload, @() quillsim_ternary(x, plus, minus, NaN)
    'sim: bits -1', payload, @() quillsim_ternary(x, plus, minus, -1)
    'sim: bits empty', bits, @() quillsim_ternary(x, plus, minus, [])
    'sim: bits two values', bits, @() quillsim_ternary(x, plus, minus, [1 2])
    'sim: bits as text', bits, @() quillsim_ternary(x, plus, minus, '1')
    'sim: seed []', sim_seed, @() quillsim_ternary(x, plus, minus, 10, [])
    'sim: seed -1', sim_seed, @() quillsim_ternary(x, plus, minus, 10, -1)
    'ternary bound: two arguments', 'Too few input parameters (3 expected)', ...
      @() quillbound_ternary(plus, minus)
    'ternary bound: uint8 prices', price_class, @() quillbound_ternary(uint8(plus), minus, 10)
    'ternary bound: unequal prices', ...
      'The two price arrays must have the same number of elements.', ...
      @() quillbound_ternary(plus, minus(2:end), 10)
    'ternary bound: bits Inf', payload, @() quillbound_ternary(plus, minus, Inf)
    'binary bound: one argument', 'Too few input parameters (2 expected)', ...
      @() quillbound_binary(plus)
    'binary bound: cell prices', price_class, @() quillbound_binary({plus}, 10)
    'binary bound: bits -0.5', payload, @() quillbound_binary(plus, -0.5)
    'hill: no argument', 'Too few input parameters (1 expected)', @() quillhill()
    'hill: double picture', 'The picture must be a two-dimensional uint8 array.', ...
      @() quillhill(double(x))
    'hill: three dimensions', 'The picture must be a two-dimensional uint8 array.', ...
      @() quillhill(zeros(4, 4, 3, 'uint8'))
  };
  for i = 1:rows(cases)
    check_error(cases{i, 1}, cases{i, 2}, 1, cases{i, 3}, identifier(cases{i, 2}));
  end
  check_error('set: an argument error with no output', cover_class, 0, ...
              @() quillset_ternary(single(x), msg, plus, minus), 'quill:coverClass');
end

% The core's own failures reach the host with their texts.
function core_errors()
  [x, msg, plus, minus] = fixture(100, 20);
  pn = plus;
  pn(7) = NaN;
  pneg = minus;
  pneg(9) = -1;
  pinf = plus;
  pinf(2) = -Inf;
  nan_text = 'The prices must not be NaN.';
  negative_text = 'The prices must not be negative.';
  capacity = ...
      'The message is longer than the capacity of the cover (too many forbidden changes).';
  cases = {
    'set: NaN price', nan_text, @() quillset_ternary(x, msg, pn, minus)
    'set: negative price', negative_text, @() quillset_ternary(x, msg, plus, pneg)
    'set: -Inf price', 'The prices must not be -Inf.', @() quillset_ternary(x, msg, pinf, minus)
    'set: message above the capacity', capacity, ...
      @() quillset_ternary(x, uint8(rand(200, 1) < 0.5), plus, minus)
    'set: h = 32', 'Submatrix height must not exceed 31.', ...
      @() quillset_ternary(x, msg, plus, minus, 32)
    'set: h = 0', 'Submatrix height must be at least 1.', ...
      @() quillset_ternary(x, msg, plus, minus, 0)
    'sim: NaN price', nan_text, @() quillsim_ternary(x, pn, minus, 10)
    'sim: above the capacity', capacity, @() quillsim_ternary(x, plus, minus, 200)
    'ternary bound: negative price', negative_text, ...
      @() quillbound_ternary(plus, pneg, 10)
    'ternary bound: above the capacity', capacity, ...
      @() quillbound_ternary(plus, minus, 200)
    'binary bound: NaN price', nan_text, @() quillbound_binary(pn, 10)
    'binary bound: above the capacity', capacity, ...
      @() quillbound_binary(plus, 101)
  };
  for i = 1:rows(cases)
    check_error(cases{i, 1}, cases{i, 2}, 1, cases{i, 3}, identifier(cases{i, 2}));
  end
  % all changes forbidden: no bit fits (capacity 0)
  check_error('set: every change forbidden', capacity, 1, ...
              @() quillset_ternary(x, msg, inf(100, 1), inf(100, 1)));
  [y, distortion, layers] = quillset_ternary(x, zeros(0, 1, 'uint8'), inf(100, 1), inf(100, 1));
  check('every change forbidden, no message', isequal(y, x) && distortion == 0);
end

% The identifier that goes with each text.
function id = identifier(text)
  persistent ids
  if isempty(ids)
    ids = containers.Map();
    ids('The cover must be an integer array or a real double array holding integers.') = 'quill:coverClass';
    ids('The cover values must be integers from -2^53 to 2^53.') = 'quill:coverValues';
    ids('The stego values must be an integer array or a real double array holding integers.') = 'quill:stegoClass';
    ids('The stego values must be integers from -2^53 to 2^53.') = 'quill:stegoValues';
    ids('The message must be of type uint8.') = 'quill:messageClass';
    ids('The prices must be real double arrays.') = 'quill:priceClass';
    ids('The prices must have as many elements as the cover.') = 'quill:priceLength';
    ids('The two price arrays must have the same number of elements.') = 'quill:priceLength';
    ids('The seed must be an integer from 0 to 2^64 - 1, or [] for the given order.') = 'quill:seed';
    ids('The seed must be an integer from 0 to 2^64 - 1.') = 'quill:seed';
    ids('The layer sizes must be two integers.') = 'quill:layerClass';
    ids('The layer sizes must be at least 0 and at most the cover length.') = 'quill:layerSizes';
    ids('The payload must be a real numeric scalar.') = 'quill:payloadClass';
    ids('The payload must be a finite number of at least 0.') = 'quill:payloadValue';
    ids('The picture must be a two-dimensional uint8 array.') = 'quill:pictureClass';
    ids('The prices must not be NaN.') = 'quill:priceNaN';
    ids('The prices must not be -Inf.') = 'quill:priceMinusInf';
    ids('The prices must not be negative.') = 'quill:priceNegative';
    ids('The message is longer than the capacity of the cover (too many forbidden changes).') = 'quill:overCapacity';
    ids('The submatrix height must not be empty.') = 'quill:heightEmpty';
    ids('The submatrix height must be a finite number.') = 'quill:heightNotFinite';
    ids('Submatrix height must not exceed 31.') = 'quill:heightTooLarge';
    ids('Submatrix height must be at least 1.') = 'quill:heightTooSmall';
  end
  if strncmp(text, 'Too few input parameters', 24)
    id = 'quill:tooFewInputs';
  else
    id = ids(text);
  end
end

% Bounds against a direct computation: the lambda whose payload is m, by bisection in
% Octave, and the expected distortion at it.
function bounds()
  cases = {[1; 2; 3], [3; 1; Inf], 0.7
           [0.5; 0.5; 2; 4; 8], [0.5; 1; Inf; 4; 1], 2.5
           [1; 1; 1; 1], [1; 1; 1; 1], 0.01};
  for i = 1:rows(cases)
    [p, q, m] = cases{i, :};
    expected = direct_bound(p, q, m);
    got = quillbound_ternary(p, q, m);
    check(sprintf('ternary bound, case %d', i), abs(got - expected) <= 1e-6 * expected, ...
          sprintf('%.12g vs %.12g', got, expected));
    expected = direct_bound(p, inf(size(p)), m);
    got = quillbound_binary(p, m);
    check(sprintf('binary bound, case %d', i), abs(got - expected) <= 1e-6 * expected, ...
          sprintf('%.12g vs %.12g', got, expected));
  end
  check('bounds of no payload are 0', quillbound_ternary([1; 2], [1; 2], 0) == 0 && ...
        quillbound_binary([1; 2], 0) == 0);
  % equal prices: the binary bound of m bits is that of m/n bits per element
  check('ternary bound below the binary one', ...
        quillbound_ternary(ones(50, 1), ones(50, 1), 20) < quillbound_binary(ones(50, 1), 20));
end

function d = direct_bound(p, q, m)
  lo = 0;
  hi = 1;
  while payload(hi, p, q) > m
    lo = hi;
    hi = 2 * hi;
  end
  for k = 1:200
    mid = (lo + hi) / 2;
    if payload(mid, p, q) > m
      lo = mid;
    else
      hi = mid;
    end
  end
  [~, d] = payload((lo + hi) / 2, p, q);
end

function [bits, d] = payload(lambda, p, q)
  w = [ones(size(p)), exp(-lambda * p), exp(-lambda * q)];
  z = sum(w, 2);
  pi3 = w ./ z;
  terms = -pi3 .* log2(pi3);
  terms(pi3 == 0) = 0;
  bits = sum(terms(:));
  cost = [zeros(size(p)), p, q];
  cost(pi3 == 0) = 0;
  d = sum(sum(pi3 .* cost));
end

function simulator()
  x = int16(round(50 * randn(20000, 1)));
  plus = 0.5 + rand(20000, 1);
  minus = 0.5 + rand(20000, 1);
  m = 6000;
  [s1, d1] = quillsim_ternary(x, plus, minus, m, 3);
  [s2, d2] = quillsim_ternary(x, plus, minus, m, 3);
  [s3, d3] = quillsim_ternary(x, plus, minus, m, 4);
  check('simulator: same seed, same result', isequal(s1, s2) && d1 == d2);
  check('simulator: another seed, another result', ~isequal(s1, s3));
  [s0, d0] = quillsim_ternary(x, plus, minus, m);
  [s00, d00] = quillsim_ternary(x, plus, minus, m, 0);
  check('simulator: seed 0 is the default', isequal(s0, s00) && d0 == d00);
  d = double(s1) - double(x);
  check('simulator: class, shape, changes of 1', strcmp(class(s1), 'int16') && ...
        isequal(size(s1), size(x)) && all(abs(d) <= 1));
  check('simulator: distortion of its changes', ...
        abs(d1 - (sum(plus(d > 0)) + sum(minus(d < 0)))) <= 1e-9 * d1);
  bound = quillbound_ternary(plus, minus, m);
  % the same search for lambda over the same prices (none at the class's range ends)
  [~, ~, expected, lambda] = quillsim_ternary(x, plus, minus, m, 3);
  check('simulator: its expected distortion is the bound', expected == bound, ...
        sprintf('%.17g, bound %.17g', expected, bound));
  [bits, d] = payload(lambda, plus, minus);
  check('simulator: its lambda carries m bits at that distortion', ...
        abs(bits - m) <= 1e-8 * m && abs(d - bound) <= 1e-8 * bound);
  [~, ~, expected, lambda] = quillsim_ternary(x, plus, minus, 0);
  check('simulator: no payload, lambda Inf', expected == 0 && lambda == Inf);
  runs = 100;
  total = 0;
  for seed = 1:runs
    [~, dk] = quillsim_ternary(x, plus, minus, m, seed);
    total = total + dk;
  end
  % one run spreads by about 3 % around the bound, the mean of 100 by about 0.3 %
  check('simulator: mean distortion near the bound', abs(total / runs / bound - 1) < 0.015, ...
        sprintf('mean %.6g, bound %.6g', total / runs, bound));
  [s, dz] = quillsim_ternary(x, plus, minus, 0);
  check('simulator: no payload, no change', isequal(s, x) && dz == 0);
end

% HILL prices against the formula computed here with conv2 and symmetric padding (other
% sums in other orders, so within rounding), and the forbidden range ends.
function hill_prices()
  x = uint8(round(255 * rand(37, 53)));
  x(1:5, 1:5) = 0;
  x(10:14, 20:30) = 255;
  x(30:end, 40:end) = 128; % a flat block
  [plus, minus] = quillhill(x);
  k = [-1 2 -1; 2 -4 2; -1 2 -1];
  r = abs(conv2(pad(double(x), 1), k, 'valid'));
  r1 = conv2(pad(r, 1), ones(3) / 9, 'valid');
  rho = conv2(pad(1 ./ (r1 + 1e-10), 7), ones(15) / 225, 'valid');
  check('hill: size', isequal(size(plus), size(x)) && isequal(size(minus), size(x)));
  finite = x > 0 & x < 255;
  rel = abs(plus(finite) - rho(finite)) ./ rho(finite);
  check('hill: the formula', max(rel) < 1e-9, sprintf('%g', max(rel)));
  check('hill: +1 forbidden at 255 only', isequal(isinf(plus), x == 255));
  check('hill: -1 forbidden at 0 only', isequal(isinf(minus), x == 0) && ...
        isequal(plus(finite), minus(finite)));
  xt = x';
  [pt, ~] = quillhill(xt);
  check('hill: the transposed picture gives the transposed prices', ...
        max(abs(pt(:) - reshape(plus', [], 1)) ./ reshape(plus', [], 1)) < 1e-12);
  check('hill: a 1 x 1 picture', isfinite(quillhill(uint8(7))));
end

function y = pad(x, k)
% symmetric padding by k: the edge sample repeated (d c b a | a b c d)
  y = x([k:-1:1, 1:end, end:-1:end - k + 1], [k:-1:1, 1:end, end:-1:end - k + 1]);
end
