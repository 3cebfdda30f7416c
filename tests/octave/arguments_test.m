function arguments_test()
% ARGUMENTS_TEST  What every plug-in refuses up front: more results than it has, and a
% message length or height that is not a real numeric scalar.
  result_counts();
  scalars();
end

function result_counts()
  % each plug-in with its arguments and its number of results; one result more fails
  % before the work starts, with an identifier
  c = uint8(test_numbers(400, 3, 2));
  msg = uint8(test_numbers(100, 4, 2));
  p = 1 + test_numbers(400, 5, 9);
  x = int16(test_numbers(400, 6, 50));
  [y, ~, layers] = quillset_ternary(x, msg, p, p);
  cases = {
    'quillset', 3, @() quillset(c, msg, p)
    'quillget', 1, @() quillget(c, 100)
    'quillset_ternary', 3, @() quillset_ternary(x, msg, p, p)
    'quillget_ternary', 1, @() quillget_ternary(y, layers)
    'quillsim_ternary', 4, @() quillsim_ternary(x, p, p, 100)
    'quillbound_ternary', 1, @() quillbound_ternary(p, p, 100)
    'quillbound_binary', 1, @() quillbound_binary(p, 100)
    'quillhill', 2, @() quillhill(uint8(magic(8)))
  };
  for i = 1:rows(cases)
    [name, most, f] = deal(cases{i, :});
    out = cell(1, most);
    [out{:}] = f();
    check([name ': all its results'], all(~cellfun(@isempty, out)));
    out = cell(1, most + 1);
    got = '';
    got_id = '';
    try
      [out{:}] = f();
    catch err
      got = err.message;
      got_id = err.identifier;
    end
    expected = sprintf('Too many output parameters (at most %d expected)', most);
    check([name ': one result more'], strcmp(got, expected) && ...
          strcmp(got_id, 'quill:tooManyOutputs'), ['[' got '] ' got_id]);
  end
end

function scalars()
  % m and h: real numeric scalars of any class, truncated toward zero; a character (whose
  % code would be read), a logical, a complex (whose imaginary part would be dropped), a
  % sparse, a cell or a struct, or more than one element, is refused
  s = uint8(test_numbers(400, 7, 2));
  [c, msg, p] = deal(s, uint8(test_numbers(40, 8, 2)), 1 + test_numbers(400, 9, 9));
  x = int16(test_numbers(400, 10, 50));
  [y, ~, layers] = quillset_ternary(x, msg, p, p, 7);
  bad = {'a character', 'abc'; 'an empty character', ''; 'a logical', true;
         'a complex', complex(10, 3); 'a sparse', sparse(10); 'a cell', {10};
         'a struct', struct('h', 10); 'a column', [10; 31]; 'a row', [10 5]};
  m_class = 'The message length must be a real numeric scalar.';
  h_class = 'The submatrix height must be a real numeric scalar.';
  for i = 1:rows(bad)
    [what, v] = deal(bad{i, :});
    check_error(['quillget m ' what], m_class, 1, @() quillget(s, v), 'quill:lengthClass');
    check_error(['quillget h ' what], h_class, 1, @() quillget(s, 40, v), 'quill:heightClass');
    check_error(['quillset h ' what], h_class, 1, @() quillset(c, msg, p, v), ...
                'quill:heightClass');
    check_error(['quillset_ternary h ' what], h_class, 1, ...
                @() quillset_ternary(x, msg, p, p, v), 'quill:heightClass');
    check_error(['quillget_ternary h ' what], h_class, 1, @() quillget_ternary(y, layers, v), ...
                'quill:heightClass');
  end
  % every numeric class is read, truncated toward zero
  expected = quillget(s, 40, 9);
  classes = {'double', 'single', 'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', ...
             'int64', 'uint64'};
  for i = 1:numel(classes)
    check(['m and h of class ' classes{i}], isequal(quillget(s, cast(40, classes{i}), ...
          cast(9, classes{i})), expected));
  end
  check('m = 40.9 and h = 9.9 read as 40 and 9', isequal(quillget(s, 40.9, single(9.9)), expected));
  check('quillset h = int8(7)', quillset(c, msg, p, int8(7)) == quillset(c, msg, p, 7));
end
