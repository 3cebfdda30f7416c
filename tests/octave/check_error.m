function check_error(name, expected, nout, f)
% CHECK_ERROR  Calls f with nout outputs (0 to 3) and checks that it raises an error whose
% message is exactly expected. expected '' means no error at all.
  got = '';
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
    if isempty(got)
      got = '(error with empty message)';
    end
  end
  check(name, strcmp(got, expected), sprintf('\n  expected [%s]\n  got      [%s]', expected, got));
end
