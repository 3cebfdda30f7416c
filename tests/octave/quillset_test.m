function quillset_test()
% QUILLSET_TEST  Integration tests of the quillset plug-in.
  argument_errors();
  pass_errors();
  payload_warning();
  outputs();
  heights_and_arguments();
  tie_seed();
  bit_values();
  round_trips();
  byte_prices();
  special_prices();
  small_cases();
  empty_arrays();
  identifiers();
end

function [c, msg, p] = fixture(n, m, seed)
  % cover and message bits and integer prices 1 to 9
  c = uint8(test_numbers(n, seed, 2));
  msg = uint8(test_numbers(m, seed + 1, 2));
  p = 1 + test_numbers(n, seed + 2, 9);
end

function argument_errors()
  [c, msg, p] = fixture(100, 20, 1);
  h_max = 'Submatrix height must not exceed 31.';
  h_min = 'Submatrix height must be at least 1.';
  h_nan = 'The submatrix height must be a finite number.';
  price_class = 'The price vector must be of type double or uint8.';
  price_nan = 'The price vector must not contain NaN or -Inf.';
  short = 'The price vector must have at least as many elements as the cover.';
  pn = p;
  pn(5) = NaN;
  pi = p;
  pi(100) = -Inf;
  pf = p;
  pf(1) = -1e300; % -Inf in single precision
  cases = {
    'no arguments',       'Too few input parameters (3 or 4 expected)', @() quillset()
    'two arguments',      'Too few input parameters (3 or 4 expected)', @() quillset(c, msg)
    'double cover',       'The input vector must be of type uint8.', @() quillset(double(c), msg, p)
    'logical cover',      'The input vector must be of type uint8.', @() quillset(c > 0, msg, p)
    'double message',     'The syndrome must be of type uint8.', @() quillset(c, double(msg), p)
    'cover before message', 'The input vector must be of type uint8.', @() quillset(1, 2, 3)
    'single prices',      price_class, @() quillset(c, msg, single(p))
    'int32 prices',       price_class, @() quillset(c, msg, int32(p))
    'logical prices',     price_class, @() quillset(c, msg, p > 3)
    'cell prices',        price_class, @() quillset(c, msg, {p})
    'sparse prices',      price_class, @() quillset(c, msg, sparse(p))
    'complex prices',     price_class, @() quillset(c, msg, complex(p, 1))
    'complex prices, imaginary part 0', price_class, @() quillset(c, msg, complex(p, 0))
    % one row and several columns: refused right after the class check
    'row cover',          'The input vector must be a column vector.', @() quillset(c', msg, p)
    'row cover, double',  'The input vector must be of type uint8.', @() quillset(double(c'), msg, p)
    'row message',        'The syndrome must be a column vector.', @() quillset(c, msg', p)
    'row message before prices', 'The syndrome must be a column vector.', @() quillset(c, msg', {})
    '1 x 1 x 3 cover',    'The input vector must be a column vector.', ...
      @() quillset(reshape(c(1:3), 1, 1, 3), msg, p)
    'message before prices', 'The syndrome must be of type uint8.', @() quillset(c, 2, {})
    'h empty',            'The submatrix height must not be empty.', @() quillset(c, msg, p, [])
    'h NaN',              h_nan, @() quillset(c, msg, p, NaN)
    'h Inf',              h_nan, @() quillset(c, msg, p, Inf)
    'h -Inf',             h_nan, @() quillset(c, msg, p, -Inf)
    'h a cell',           'The submatrix height must be a real numeric scalar.', ...
      @() quillset(c, msg, p, {10})
    'h = 32',             h_max, @() quillset(c, msg, p, 32)
    'h = realmax',        h_max, @() quillset(c, msg, p, realmax)
    'h = 0',              h_min, @() quillset(c, msg, p, 0)
    'h = 0.9',            h_min, @() quillset(c, msg, p, 0.9)
    'h = -realmax',       h_min, @() quillset(c, msg, p, -realmax)
    'prices shorter than the cover', short, @() quillset(c, msg, p(1:99))
    'uint8 prices shorter', short, @() quillset(c, msg, uint8(p(1:99)))
    'NaN price',          price_nan, @() quillset(c, msg, pn)
    '-Inf price',         price_nan, @() quillset(c, msg, pi)
    'price -Inf in single', price_nan, @() quillset(c, msg, pf)
    'message longer than cover', 'The message cannot be longer than the cover object.', ...
      @() quillset(c(1:19), msg, p)
    'empty cover',        'The message cannot be longer than the cover object.', ...
      @() quillset(zeros(0, 1, 'uint8'), msg, p)
    'h = 1 has no submatrix', ...
      'Cannot generate matrix for this payload. Choose a higher constraint height.', ...
      @() quillset(c, msg, p, 1)
    % the core's order: height, price length, NaN prices, then the rest
    'height before price length', h_max, @() quillset(c, msg, p(1:10), 32)
    'h = 31.9 passes the height check', short, @() quillset(c, msg, p(1:10), 31.9)
    'price length before NaN',  short, @() quillset(c, msg, pn(1:99))
    'NaN before message length', price_nan, @() quillset(c(1:19), msg, pn(1:19))
  };
  for i = 1:rows(cases)
    check_error(['quillset ' cases{i, 1}], cases{i, 2}, 2, cases{i, 3});
  end
  % with two outputs at h = 31 (2^31 path bits, 256 MiB, per element) even the bounded
  % mode's segment of about sqrt(32 n) elements and its checkpoints need terabytes
  c = zeros(1e6, 1, 'uint8');
  try
    [~, ~] = quillset(c, msg, ones(1e6, 1), 31);
    check('quillset path store too large', false, 'no error');
  catch err
    bytes = sscanf(err.message, 'Not enough memory (%ld byte array could not be allocated).');
    check('quillset path store too large', isscalar(bytes) && bytes > 2^40, err.message);
  end
  % the cost alone at h = 31 needs 17 GB of state arrays: refused at once where that is more
  % than half the memory available (a machine with more would run it, so it is not tried)
  meminfo = fileread('/proc/meminfo');
  available = 1024 * str2double(regexp(meminfo, 'MemAvailable:\s*(\d+)', 'tokens', 'once'){1});
  if available / 2 < 17.2e9
    try
      cost = quillset(c(1:1000), msg, ones(1000, 1), 31);
      check('quillset cost alone at h = 31', false, sprintf('cost %g', cost));
    catch err
      bytes = sscanf(err.message, 'Not enough memory (%ld byte array could not be allocated).');
      check('quillset cost alone at h = 31', isscalar(bytes) && bytes > 2^34 && ...
            strcmp(err.identifier, 'quill:outOfMemory'), err.message);
    end
  end
end

function pass_errors()
  [c, msg, p] = fixture(60, 10, 7);
  in_range = 'The syndrome is not in the range of the syndrome matrix.';
  wet = inf(60, 1);
  same = quillget(c, 10); % the cover's own syndrome needs no change
  other = same;
  other(1) = 1 - other(1);
  check_error('all prices Inf, message needs a change', in_range, 2, ...
              @() quillset(c, other, wet));
  [cost, st] = quillset(c, same, wet);
  check('all prices Inf, message already there', cost == 0 && isequal(st, c));
  limit = 'Price vector limit exceeded.';
  pb = uint8(p);
  pb(1) = 254;
  check_error('uint8 first price 254', limit, 2, @() quillset(c, msg, pb));
  check_error('uint8 first price 255', limit, 2, @() quillset(c, msg, uint8(255 * ones(60, 1))));
  % with one block only the first price is tested: 253 is the largest that passes
  pb(1) = 253;
  check_error('uint8 one block, first price 253 passes', '', 2, @() quillset(c, msg(1), pb));
  pb(1) = 254;
  check_error('uint8 one block, first price 254', limit, 2, @() quillset(c, msg(1), pb));
  check_error('uint8 price limit with one output', limit, 1, ...
              @() quillset(c, msg, uint8(254 * ones(60, 1))));
  for nout = 0:1
    check_error(sprintf('pass failure reported with %d outputs', nout), in_range, nout, ...
                @() quillset(c, other, wet));
  end
  check_error('argument error reported with no output', ...
              'The input vector must be of type uint8.', 0, @() quillset(1, msg, p));
end

function payload_warning()
  % run_tests silences the warning by its identifier; here it is on, and every call runs
  % in evalc, so that lastwarn records the warning while the log stays quiet
  id = 'quill:relativePayload';
  warning('on', id);
  text = sprintf(['The relative payload is greater than 1/2. ' ...
                  'This may result in poor embedding efficiency.\n']);
  [c, msg, p] = fixture(40, 20, 3);
  c39 = c(1:39);
  c20 = c(1:20);
  lastwarn('');
  shown = evalc('[cost, st] = quillset(c39, msg, p);');
  [got, got_id] = lastwarn();
  check('n = 2m - 1: the warning, exactly', strcmp(got, text), ['[' got ']']);
  check('... shown as it stands', strcmp(shown, ['warning: ' text]), ['[' shown ']']);
  check('... with its identifier', strcmp(got_id, id), got_id);
  check('n = 2m - 1 still embeds', isequal(quillget(st, 20), msg));
  lastwarn('');
  evalc('cost = quillset(c, msg, p);');
  check('n = 2m: no warning', isempty(lastwarn()));
  lastwarn('');
  evalc('cost = quillset(c20, msg, p, 7);');
  check('n = m: the warning', strcmp(lastwarn(), text));
  lastwarn('');
  evalc('quillset(c39, msg, p);');
  check('the warning with no output', strcmp(lastwarn(), text));
  % a failing pass: the error alone
  lastwarn('');
  wet = inf(39, 1);
  other = quillget(c39, 20);
  other(2) = 1 - other(2);
  err = '';
  try
    evalc('[cost, st] = quillset(c39, other, wet);');
  catch e
    err = e.message;
  end
  check('failing pass: its error', strcmp(err, ...
        'The syndrome is not in the range of the syndrome matrix.'), err);
  check('... and no warning', isempty(lastwarn()), lastwarn());
  lastwarn('');
  check_error('no warning when m > n', 'The message cannot be longer than the cover object.', ...
              1, @() quillset(c(1:19), msg, p));
  check('... none', isempty(lastwarn()));
  warning('off', id);
  lastwarn('');
  shown = evalc('[cost, st] = quillset(c39, msg, p);');
  check('warning(''off'', id) silences it', isempty(shown) && isempty(lastwarn()));
end

function outputs()
  [c, msg, p] = fixture(200, 40, 9);
  [cost2, st] = quillset(c, msg, p);
  cost1 = quillset(c, msg, p);
  check('cost alone equals the cost with the stego vector', cost1 == cost2);
  check('cost is a 1 x 1 double', strcmp(class(cost1), 'double') && isequal(size(cost1), [1 1]));
  check('stego is n x 1 uint8 of 0 and 1', strcmp(class(st), 'uint8') && ...
        isequal(size(st), [200 1]) && all(st == 0 | st == 1));
  check('cost is the price of the changed elements', cost2 == sum(p(st ~= c)), ...
        sprintf('%g vs %g', cost2, sum(p(st ~= c))));
  clear ans;
  quillset(c, msg, p);
  check('no output sets no ans', ~exist('ans', 'var'));
  [a, b, form] = quillset(c, msg, p);
  check('three outputs: the cost, the stego vector and the form that ran', a == cost2 && ...
        isequal(b, st) && any(strcmp(form, {'scalar', 'sse2', 'avx2', 'avx512'})), form);
  [~, ~, form8] = quillset(c, msg, uint8(p), 7);
  check('the form of 8-bit prices is named too', ...
        any(strcmp(form8, {'scalar', 'sse2', 'avx2', 'avx512'})), form8);
end

function heights_and_arguments()
  [c, msg, p] = fixture(300, 60, 13);
  [c10, s10] = quillset(c, msg, p, 10);
  [c109, s109] = quillset(c, msg, p, 10.9);
  check('h = 10.9 is 10', c109 == c10 && isequal(s109, s10));
  [c11, s11] = quillset(c, msg, p, 11);
  check('h = 10.9 is not 11', ~isequal(s109, s11));
  [cd, sd] = quillset(c, msg, p);
  check('h = 10 is the default', cd == c10 && isequal(sd, s10));
  [c5, s5] = quillset(c, msg, p, 7, 'ignored');
  [c7, s7] = quillset(c, msg, p, 7);
  check('a fifth argument is ignored', c5 == c7 && isequal(s5, s7));
  check('h = 7 and 11 round trip', isequal(quillget(s7, 60, 7), msg) && ...
        isequal(quillget(s11, 60, 11), msg));
end

function tie_seed()
  % 'tie_seed' keys the ties: the same cost and message, another of the cheapest vectors;
  % [] keeps the rule, and a bad seed is refused.
  [c, msg] = fixture(3000, 1000, 41);
  p = ones(3000, 1);
  [c0, s0] = quillset(c, msg, p, 7);
  [ce, se] = quillset(c, msg, p, 7, 'tie_seed', []);
  check('tie_seed [] keeps the rule', ce == c0 && isequal(se, s0));
  for key = {uint64(18446744073709551615), 5, int8(3)}
    [ck, sk] = quillset(c, msg, p, 7, 'tie_seed', key{1});
    check('tie_seed: same cost', ck == c0, sprintf('%g %g', ck, c0));
    check('tie_seed: same message', isequal(quillget(sk, 1000, 7), msg));
    check('tie_seed: another vector', ~isequal(sk, s0));
  end
  % Equal prices: the rule turns more 0s into 1s; a key about as many each way.
  [c, msg] = fixture(200000, 80000, 43);
  p = ones(200000, 1);
  [~, s0] = quillset(c, msg, p, 7);
  [~, sb] = quillset(c, msg, p, 7, 'tie_seed', 9);
  ups = @(s) nnz(s == 1 & c == 0) / nnz(s ~= c);
  % Within 4 standard deviations of 1/2; the rule's 0.515 is beyond.
  check('tie_seed: no lean', abs(ups(sb) - 0.5) < 2 / sqrt(nnz(sb ~= c)) && ups(s0) > 0.51, ...
        sprintf('%g against %g', ups(sb), ups(s0)));
  c = c(1:3000);
  msg = msg(1:1000);
  p = p(1:3000);
  bad = 'The tie seed must be an integer from 0 to 2^64 - 1, or [].';
  for v = {-1, 1.5, 'x', [1 2], 1i}
    check_error('tie_seed refused', bad, 2, @() quillset(c, msg, p, 7, 'tie_seed', v{1}), ...
                'quill:tieSeed');
  end
  check_error('tie_seed without a value', bad, 2, @() quillset(c, msg, p, 7, 'tie_seed'), ...
              'quill:tieSeed');
end

function bit_values()
  [c, msg, p] = fixture(150, 30, 21);
  [cost, st] = quillset(c, msg, p);
  m5 = msg;
  m5(msg == 1) = 5;
  m5(find(msg == 1, 1)) = 255;
  [cost5, st5] = quillset(c, m5, p);
  check('message bytes 5 and 255 are bit 1', cost5 == cost && isequal(st5, st));
  check('... and come back as 1', isequal(quillget(st5, 30), msg));
  c7 = c;
  c7(c == 1) = 7;
  c7(find(c == 1, 1)) = 200;
  [cost7, st7] = quillset(c7, msg, p);
  check('cover bytes 7 and 200 are bit 1', cost7 == cost && isequal(st7, st));
  check('row prices count every element', isequal(quillset(c, msg, p'), cost));
  wide = [c, uint8(ones(150, 2))];
  check('several rows and columns: the first column is read', ...
        isequal(quillset(wide, [msg, msg], p), cost));
  check('longer prices: the first n are read', quillset(c, msg, [p; 1000 * ones(5, 1)]) == cost);
end

function round_trips()
  sizes = [50 10 7; 100 50 10; 257 31 9; 400 13 12; 120 120 8; 600 3 13];
  for i = 1:rows(sizes)
    [n, m, h] = deal(sizes(i, 1), sizes(i, 2), sizes(i, 3));
    [c, msg, p] = fixture(n, m, 100 + i);
    % in evalc: n = m warns, and payload_warning checks that warning, not this test
    evalc('[cost, st] = quillset(c, msg, p, h);');
    ok = isequal(quillget(st, m, h), msg) && cost == sum(p(st ~= c));
    evalc('[costb, stb] = quillset(c, msg, uint8(p), h);');
    okb = isequal(quillget(stb, m, h), msg) && costb == sum(p(stb ~= c));
    name = sprintf('n=%d m=%d h=%d', n, m, h);
    check(['round trip, double prices, ' name], ok);
    check(['round trip, uint8 prices, ' name], okb);
  end
end

function byte_prices()
  % small integer prices whose sums stay below the byte limit give the same result
  [c, msg, p] = fixture(300, 50, 31);
  [cd, sd] = quillset(c, msg, p);
  [cb, sb] = quillset(c, msg, uint8(p));
  check('uint8 prices match double prices', cd == cb && isequal(sd, sb), sprintf('%g %g', cd, cb));
  z = zeros(300, 1);
  [cz, sz] = quillset(c, msg, z);
  check('all-zero double prices cost 0', cz == 0 && isequal(quillget(sz, 50), msg));
  [czb, szb] = quillset(c, msg, uint8(z));
  check('all-zero uint8 prices cost 0', czb == 0 && isequal(quillget(szb, 50), msg));
end

function special_prices()
  [c, msg, p] = fixture(400, 40, 41);
  wet = false(400, 1);
  wet(1:3:end) = true;
  pw = p;
  pw(wet) = Inf;
  [cost, st] = quillset(c, msg, pw);
  check('Inf prices: those elements never change', isequal(st(wet), c(wet)));
  check('Inf prices: finite cost, message embedded', isfinite(cost) && ...
        isequal(quillget(st, 40), msg) && cost == sum(pw(st ~= c)));
end

function small_cases()
  [c, msg, p] = fixture(30, 1, 51);
  c7 = c;
  c7(c == 1) = 7;
  [cost, st] = quillset(c7, zeros(0, 1, 'uint8'), p);
  check('m = 0: cost 0, stego is the cover as bits', cost == 0 && isequal(st, c));
  [cost, st] = quillset(zeros(0, 1, 'uint8'), zeros(0, 1, 'uint8'), []);
  check('n = m = 0: cost 0, empty stego', cost == 0 && isequal(size(st), [0 1]) && ...
        strcmp(class(st), 'uint8'));
  [cost, st] = quillset(c, msg, p);
  check('m = 1 round trip', isequal(quillget(st, 1), msg));
end

function empty_arrays()
  % an array without elements holds no bits, whatever its row count
  [c, msg, p] = fixture(1000, 100, 61);
  too_long = 'The message cannot be longer than the cover object.';
  empties = {'zeros(1, 0)', zeros(1, 0, 'uint8'); 'zeros(1000, 0)', zeros(1000, 0, 'uint8');
             'zeros(5, 1, 0)', zeros(5, 1, 0, 'uint8')};
  for i = 1:rows(empties)
    [name, e] = deal(empties{i, :});
    check_error(['empty cover ' name ', m = 100'], too_long, 2, @() quillset(e, msg, p));
    check_error(['empty cover ' name ', m = 100, one output'], too_long, 1, ...
                @() quillset(e, uint8(ones(100, 1)), ones(1000, 1)));
    [cost, st] = quillset(c, e, p);
    check(['empty message ' name ': m = 0, the cover as bits'], cost == 0 && isequal(st, c));
    [cost, st] = quillset(e, e, p);
    check(['empty cover and message ' name ': empty stego'], cost == 0 && ...
          isequal(size(st), [0 1]) && strcmp(class(st), 'uint8'));
  end
  % once a crash: 10^7 rows read from an array with no data
  [cost, st] = quillset(zeros(1e7, 0, 'uint8'), zeros(1e6, 0, 'uint8'), ones(1e7, 1), 7);
  check('zeros(1e7, 0) cover, zeros(1e6, 0) message: n = m = 0', cost == 0 && isempty(st));
  check_error('zeros(1e7, 0) cover, 10^6 bits', too_long, 2, ...
              @() quillset(zeros(1e7, 0, 'uint8'), zeros(1e6, 1, 'uint8'), ones(1e7, 1), 7));
end

function identifiers()
  % every error has its identifier, the texts unchanged
  [c, msg, p] = fixture(100, 20, 71);
  wet = inf(100, 1);
  other = quillget(c, 20);
  other(1) = 1 - other(1);
  cases = {
    'quill:tooFewInputs', @() quillset(c, msg)
    'quill:coverClass', @() quillset(double(c), msg, p)
    'quill:coverNotColumn', @() quillset(c', msg, p)
    'quill:messageClass', @() quillset(c, double(msg), p)
    'quill:messageNotColumn', @() quillset(c, msg', p)
    'quill:priceClass', @() quillset(c, msg, single(p))
    'quill:heightEmpty', @() quillset(c, msg, p, [])
    'quill:heightNotFinite', @() quillset(c, msg, p, NaN)
    'quill:heightTooLarge', @() quillset(c, msg, p, 32)
    'quill:heightTooSmall', @() quillset(c, msg, p, 0)
    'quill:priceLength', @() quillset(c, msg, p(1:99))
    'quill:priceNaN', @() quillset(c, msg, [NaN; p(2:end)])
    'quill:messageLongerThanCover', @() quillset(c(1:19), msg, p)
    'quill:cannotGenerate', @() quillset(c, msg, p, 1)
    'quill:notInRange', @() quillset(c, other, wet)
    'quill:priceLimit', @() quillset(c, msg, uint8(254 * ones(100, 1)))
    'quill:negativeOverflow', @() quillset(zeros(4, 1, 'uint8'), uint8(1), [-3e38; -3e38; -3e38; -3e38], 7)
    'quill:priceOverflow', @() quillset(zeros(400, 1, 'uint8'), ones(100, 1, 'uint8'), 2e37 * ones(400, 1))
    'quill:outOfMemory', @() quillset(zeros(1e6, 1, 'uint8'), msg, ones(1e6, 1), 31)
  };
  for i = 1:rows(cases)
    got = '';
    try
      [cost, st] = cases{i, 2}();
    catch err
      got = err.identifier;
    end
    check(['quillset identifier ' cases{i, 1}], strcmp(got, cases{i, 1}), ['[' got ']']);
  end
  % the overflow of finite prices, and the wet elements that keep their old text
  over = 'The sum of the prices overflows single precision.';
  in_range = 'The syndrome is not in the range of the syndrome matrix.';
  big = 2e37 * ones(400, 1);
  z = zeros(400, 1, 'uint8');
  check_error('prices 2e37: the sums overflow', over, 2, @() quillset(z, ones(100, 1, 'uint8'), big));
  check_error('... also with one output', over, 1, @() quillset(z, ones(100, 1, 'uint8'), big));
  big(7) = Inf;
  check_error('... one +Inf price: wet elements, not in range', in_range, 2, ...
              @() quillset(z, ones(100, 1, 'uint8'), big));
  big(7) = 1e39; % +Inf in single precision: wet as well
  check_error('... a price of 1e39 is wet too', in_range, 2, ...
              @() quillset(z, ones(100, 1, 'uint8'), big));
end
