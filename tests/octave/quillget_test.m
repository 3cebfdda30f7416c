function quillget_test()
% QUILLGET_TEST  Integration tests of the quillget plug-in.
  worked_examples();
  argument_errors();
  no_result_asked();
  truncation();
  shapes_and_bits();
  empty_message();
  heights();
  identifiers();
end

function s = stego14(elements)
  % h = 7, n = 14 stego vector with the given 0-based elements set to 1
  s = zeros(14, 1, 'uint8');
  s(elements + 1) = 1;
end

function worked_examples()
  % h = 7, n = 14, m = 7: both submatrices are columns 109 and 71, band cut to 7..1 rows
  cases = {
    0,          [1 0 1 1 0 1 1]
    1,          [1 1 1 0 0 0 1]
    10,         [0 0 0 0 0 1 0]
    13,         [0 0 0 0 0 0 1]
    [0 10 13],  [1 0 1 1 0 0 0]
  };
  for i = 1:rows(cases)
    got = quillget(stego14(cases{i, 1}), 7, 7);
    check(sprintf('h=7 n=14 m=7, stego elements %s', mat2str(cases{i, 1})), ...
          isequal(got, uint8(cases{i, 2})'), mat2str(got'));
  end
  s = zeros(14, 1, 'uint8');
  s([1 11 14]) = [7 200 1];
  got = quillget(s, 7, 7);
  check('stego bytes 7 and 200 read as bit 1', isequal(got, uint8([1 0 1 1 0 0 0])'), mat2str(got'));
  check('result class uint8, m x 1', strcmp(class(got), 'uint8') && isequal(size(got), [7 1]));
  % m < h: widths 3 and 2, the wide block cut to 2 rows, the narrow one to 1
  got = quillget(uint8([0; 1; 0; 0; 1]), 2, 7);
  check('h=7 n=5 m=2 gives [1;0]', isequal(got, uint8([1; 0])), mat2str(got));
end

function argument_errors()
  s = stego14([0 10 13]);
  too_long = 'The message cannot be longer than the cover object.';
  h_max = 'Submatrix height must not exceed 31.';
  h_min = 'Submatrix height must be at least 1.';
  h_empty = 'The submatrix height must not be empty.';
  h_nan = 'The submatrix height must be a finite number.';
  m_empty = 'The message length must not be empty.';
  m_nan = 'The message length must be a finite number.';
  cases = {
    'no arguments',          'Too few input parameters (2 or 3 expected)', @() quillget()
    'one argument',          'Too few input parameters (2 or 3 expected)', @() quillget(s)
    'double stego',          'The stego vector must be of type uint8.', @() quillget(double(s), 7)
    'int8 stego',            'The stego vector must be of type uint8.', @() quillget(int8(s), 7)
    'logical stego',         'The stego vector must be of type uint8.', @() quillget(s > 0, 7)
    'count before class',    'Too few input parameters (2 or 3 expected)', @() quillget(1)
    'm empty',               m_empty, @() quillget(s, [])
    'm NaN',                 m_nan, @() quillget(s, NaN)
    'm Inf',                 m_nan, @() quillget(s, Inf)
    'm -Inf',                m_nan, @() quillget(s, -Inf)
    'm a cell',              'The message length must be a real numeric scalar.', @() quillget(s, {7})
    'm > n',                 too_long, @() quillget(s, 15)
    'm = -1',                too_long, @() quillget(s, -1)
    'm = -2^31',             too_long, @() quillget(s, -2^31)
    'm below int32',         too_long, @() quillget(s, -2^31 - 1)
    'm = 2^31',              too_long, @() quillget(s, 2^31)
    'm = realmax',           too_long, @() quillget(s, realmax)
    'm = -realmax',          too_long, @() quillget(s, -realmax)
    'h empty',               h_empty, @() quillget(s, 7, [])
    'h NaN',                 h_nan, @() quillget(s, 7, NaN)
    'h Inf',                 h_nan, @() quillget(s, 7, Inf)
    'h -Inf',                h_nan, @() quillget(s, 7, -Inf)
    'h a struct',            'The submatrix height must be a real numeric scalar.', ...
      @() quillget(s, 7, struct('h', 7))
    'h = 32',                h_max, @() quillget(s, 7, 32)
    'h = 2^31',              h_max, @() quillget(s, 7, 2^31)
    'h = realmax',           h_max, @() quillget(s, 7, realmax)
    'h = 0',                 h_min, @() quillget(s, 7, 0)
    'h = 0.5 truncates to 0', h_min, @() quillget(s, 7, 0.5)
    'h = -0.5',              h_min, @() quillget(s, 7, -0.5)
    'h = -1',                h_min, @() quillget(s, 7, -1)
    'h = -realmax',          h_min, @() quillget(s, 7, -realmax)
    'h = 1 has no submatrix', ...
      'Cannot generate matrix for this payload. Choose a higher constraint height.', ...
      @() quillget(s, 7, 1)
    'h = 3 too narrow for width 3', ...
      'Cannot generate matrix for this payload. Choose a higher constraint height.', ...
      @() quillget(uint8([1; 0; 1]), 1, 3)
    % m is read before h; the height is checked before m is compared with n
    'bad m before bad h',    m_nan, @() quillget(s, NaN, NaN)
    'h checked before m > n', h_max, @() quillget(s, 15, 32)
    'h checked before huge m', h_min, @() quillget(s, 2^40, 0)
  };
  for i = 1:rows(cases)
    check_error(['quillget ' cases{i, 1}], cases{i, 2}, 1, cases{i, 3});
  end
  check_error('quillget with 2 outputs', 'Too many output parameters (at most 1 expected)', 2, ...
              @() quillget(s, 7, 7), 'quill:tooManyOutputs');
end

function no_result_asked()
  s = stego14(0);
  cases = {
    'no arguments', @() quillget()
    'double stego', @() quillget(1, 2)
    'NaN m',        @() quillget(s, NaN)
    'h = 32',       @() quillget(s, 7, 32)
    'm > n',        @() quillget(s, 100)
  };
  for i = 1:rows(cases)
    check_error(['quillget with no output, ' cases{i, 1}], '', 0, cases{i, 2});
  end
  clear ans;
  quillget(s, 7, 7);
  check('quillget with no output sets no ans', ~exist('ans', 'var'));
end

function truncation()
  s = uint8(test_numbers(400, 11, 2));
  got = quillget(s, 99.99);
  check('m = 99.99 reads 99 bits', isequal(got, quillget(s, 99)) && isequal(size(got), [99 1]));
  check('m of another class', isequal(quillget(s, int32(99)), quillget(s, 99)) && ...
        isequal(quillget(s, uint8(99)), quillget(s, 99)));
  a = quillget(s, 40, 10.9);
  check('h = 10.9 is 10', isequal(a, quillget(s, 40, 10)));
  check('h = 10.9 is not 11', ~isequal(a, quillget(s, 40, 11)));
  check('h = 10 is the default', isequal(quillget(s, 40), quillget(s, 40, 10)));
  check('a fourth argument is ignored', isequal(quillget(s, 40, 10, 'x'), a));
end

function shapes_and_bits()
  s = stego14([0 10 13]);
  not_column = 'The stego vector must be a column vector.';
  check_error('row stego', not_column, 1, @() quillget(s', 7, 7), 'quill:stegoNotColumn');
  check_error('row stego, m = 1', not_column, 1, @() quillget(s', 1, 7));
  check_error('row stego, double', 'The stego vector must be of type uint8.', 1, ...
              @() quillget(double(s'), 1, 7));
  check_error('row stego before m', not_column, 1, @() quillget(s', NaN));
  check('a 1 x 1 stego is a column', isequal(quillget(s(1), 1, 7), quillget(s(1:1), 1, 7)));
  wide = [s, uint8(255 * ones(14, 3))];
  check('extra columns are ignored', isequal(quillget(wide, 7, 7), quillget(s, 7, 7)));
  t = uint8(test_numbers(300, 5, 256));
  check('any non-zero byte is bit 1', isequal(quillget(t, 50), quillget(uint8(t ~= 0), 50)));
  got = quillget(uint8(ones(9, 1)), 9, 7);
  check('n = m gives m bits of 0 and 1', isequal(size(got), [9 1]) && all(got == 0 | got == 1));
end

function empty_message()
  s = stego14(0);
  cases = {'0', 0; '0.5', 0.5; '-0.5', -0.5};
  for i = 1:rows(cases)
    got = quillget(s, cases{i, 2});
    check(['m = ' cases{i, 1} ' gives an empty 0 x 1 uint8'], ...
          isequal(size(got), [0 1]) && strcmp(class(got), 'uint8'));
  end
  got = quillget(zeros(0, 1, 'uint8'), 0);
  check('empty stego, m = 0', isequal(size(got), [0 1]) && strcmp(class(got), 'uint8'));
  check_error('empty stego, m = 1', 'The message cannot be longer than the cover object.', 1, ...
              @() quillget(zeros(0, 1, 'uint8'), 1));
  % no elements, no bits, whatever the row count; zeros(1e7, 0) once crashed
  too_long = 'The message cannot be longer than the cover object.';
  empties = {'zeros(1, 0)', zeros(1, 0, 'uint8'); 'zeros(1000, 0)', zeros(1000, 0, 'uint8');
             'zeros(5, 1, 0)', zeros(5, 1, 0, 'uint8'); 'zeros(1e7, 0)', zeros(1e7, 0, 'uint8')};
  for i = 1:rows(empties)
    [name, e] = deal(empties{i, :});
    check_error(['empty stego ' name ', m = 100'], too_long, 1, @() quillget(e, 100));
    got = quillget(e, 0);
    check(['empty stego ' name ', m = 0'], isequal(size(got), [0 1]) && strcmp(class(got), 'uint8'));
  end
  check_error('zeros(1e7, 0), m = 10^6', too_long, 1, @() quillget(zeros(1e7, 0, 'uint8'), 1e6));
end

function identifiers()
  s = stego14(0);
  cases = {
    'quill:tooFewInputs', @() quillget(s)
    'quill:stegoClass', @() quillget(double(s), 7)
    'quill:stegoNotColumn', @() quillget(s', 7)
    'quill:lengthEmpty', @() quillget(s, [])
    'quill:lengthNotFinite', @() quillget(s, NaN)
    'quill:lengthClass', @() quillget(s, 'a')
    'quill:heightClass', @() quillget(s, 7, true)
    'quill:heightEmpty', @() quillget(s, 7, [])
    'quill:heightNotFinite', @() quillget(s, 7, Inf)
    'quill:heightTooLarge', @() quillget(s, 7, 32)
    'quill:heightTooSmall', @() quillget(s, 7, 0)
    'quill:messageLongerThanCover', @() quillget(s, 15)
    'quill:cannotGenerate', @() quillget(s, 7, 1)
  };
  for i = 1:rows(cases)
    got = '';
    try
      x = cases{i, 2}();
    catch err
      got = err.identifier;
    end
    check(['quillget identifier ' cases{i, 1}], strcmp(got, cases{i, 1}), ['[' got ']']);
  end
end

function heights()
  s = uint8(test_numbers(200, 3, 2));
  got = quillget(s, 20, 31);
  check('h = 31 passes', isequal(size(got), [20 1]) && all(got == 0 | got == 1));
  check('h = 31.9 is 31', isequal(quillget(s, 20, 31.9), got));
  check_error('h = 32 fails', 'Submatrix height must not exceed 31.', 1, @() quillget(s, 20, 32));
end
