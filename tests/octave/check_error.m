function check_error(name, expected, nout, f, id)
% CHECK_ERROR  Calls f with nout outputs (0 to 3) and checks that it raises an error whose
% message is exactly expected, and whose identifier is id when one is given. expected ''
% means no error at all.
  got = '';
  got_id = '';
  try
    switch nout
      case 0
        f();
      case 1
        a = f();
      case 2
        [a, b] = f();
      otherwise
        [a, b, c] = f();
    end
  catch err
    got = err.message;
    got_id = err.identifier;
    if isempty(got)
      got = '(error with empty message)';
    end
  end
  check(name, strcmp(got, expected), sprintf('\n  expected [%s]\n  got      [%s]', expected, got));
  if nargin >= 5
    check([name ': identifier'], strcmp(got_id, id), sprintf('[%s]', got_id));
  end
end
