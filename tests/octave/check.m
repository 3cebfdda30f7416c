function check(name, ok, detail)
% CHECK  Records one test: passes when ok is a true logical scalar; prints the failures.
  global QUILL_PASSED QUILL_FAILED
  if islogical(ok) && isscalar(ok) && ok
    QUILL_PASSED = QUILL_PASSED + 1;
  else
    QUILL_FAILED = QUILL_FAILED + 1;
    if nargin < 3
      detail = '';
    end
    printf('FAIL %s %s\n', name, detail);
  end
end
