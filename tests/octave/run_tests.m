function run_tests(mex_dir)
% RUN_TESTS  Runs the integration tests of quillget and quillset against the plug-ins in
% mex_dir and exits Octave with status 1 when any test fails. QUILL_OCTAVE_SKIP may name
% test files to leave out, separated by spaces (e.g. "big_test memory_test allocation_test
% interrupt_test ternary_interrupt_test": the 2 GiB arrays, the resident-peak test, which is
% slow under valgrind, the capped address space, which valgrind cannot run in, and the
% interrupts, whose calls last seconds by construction).
  global QUILL_PASSED QUILL_FAILED
  QUILL_PASSED = 0;
  QUILL_FAILED = 0;
  warning('off', 'backtrace');
  % the payload warning is expected in many tests; those of the warning turn it on
  warning('off', 'quill:relativePayload');
  addpath(mex_dir);
  here = fileparts(mfilename('fullpath'));
  addpath(here);
  check('quillget is the plug-in under test', ...
        strcmp(which('quillget'), fullfile(mex_dir, 'quillget.mex')), which('quillget'));
  check('quillset is the plug-in under test', ...
        strcmp(which('quillset'), fullfile(mex_dir, 'quillset.mex')), which('quillset'));
  % every plug-in of matlab/plugins.txt
  listed = strtrim(strsplit(fileread(fullfile(here, '..', '..', 'matlab', 'plugins.txt')), char(10)));
  listed = listed(~cellfun(@isempty, listed) & ~strncmp(listed, '#', 1));
  check('the plug-in list names them all', numel(listed) >= 9, numel(listed));
  for name = listed
    try
      text = help(name{1});
    catch
      text = '';
    end
    check([name{1} ' has its help text'], ~isempty(strfind(text, upper(name{1}))) && ...
          ~isempty(strfind(text, 'Errors')));
  end
  scripts = {'memory_test', 'quillget_test', 'quillset_test', 'ternary_test', 'arguments_test', ...
             'allocation_test', 'costs_test', 'interrupt_test', 'ternary_interrupt_test', 'big_test'};
  skip = strsplit(strtrim(getenv('QUILL_OCTAVE_SKIP')), ' ');
  scripts = scripts(~ismember(scripts, skip));
  for i = 1:numel(scripts)
    try
      feval(scripts{i});
    catch err
      check(scripts{i}, false, ['stopped: ' err.message]);
    end
  end
  printf('octave: %d passed, %d failed\n', QUILL_PASSED, QUILL_FAILED);
  exit(QUILL_FAILED > 0);
end
