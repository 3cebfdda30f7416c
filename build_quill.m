function varargout = build_quill(out_dir)
% BUILD_QUILL  Build the quill plug-ins (quillget, quillset and the +-1 ones) with this host's own mex.
%
%   BUILD_QUILL builds the plug-ins into the folder build/mex of the repository, copies
%   their help files (quillget.m, quillset.m) beside them and adds that folder to the
%   path. BUILD_QUILL(OUT_DIR) builds into OUT_DIR instead. Returns the folder.
%
%   Works in GNU Octave (mex, that is mkoctfile --mex, giving quillget.mex and
%   quillset.mex; needs Octave's development files, e.g. Debian's octave-dev) and in
%   MATLAB (mex with a configured C++17 compiler, giving .mexa64, .mexmaci64, .mexw64 ...).
%   No CMake is needed. Use savepath afterwards to keep the folder on the path.
%
%   The core (src/matrix, src/extract, src/embed and every other folder of src/ that
%   is not a plug-in's) and the host glue (src/host) are compiled once and linked into every plug-in; in Octave on Linux and macOS the files
%   are compiled in parallel, one per processor (at most QUILL_JOBS, when that environment
%   variable is set). The C++ sources are compiled as C++17
%   without contraction of floating-point operations into fused multiply-adds: the
%   embedder's single-precision sums are part of the stego format and must come out the
%   same on every build.

  % The plug-ins: each is src/NAME/NAME.cpp with its help file src/NAME/NAME.m.
  plugins = {'quillget', 'quillset', 'quillset_ternary', 'quillget_ternary', ...
             'quillsim_ternary', 'quillbound_ternary', 'quillbound_binary', 'quillhill', 'quillcosts'};

  root = fileparts(mfilename('fullpath'));
  if nargin < 1 || isempty(out_dir)
    out_dir = fullfile(root, 'build', 'mex');
  end
  if ~exist(out_dir, 'dir')
    mkdir(out_dir);
  end

  % the shared sources: the host glue and every file of the core's folders, which are the
  % folders of src/ without a CMakeLists.txt of their own (the plug-ins and the Python
  % module have one), so that new core folders and files are found rather than listed
  shared = {fullfile(root, 'src', 'host', 'host.cpp')};
  includes = {['-I' fullfile(root, 'include')], ['-I' fullfile(root, 'src', 'host')]};
  entries = dir(fullfile(root, 'src'));
  folders = sort({entries([entries.isdir]).name});
  for i = 1:numel(folders)
    folder = fullfile(root, 'src', folders{i});
    if folders{i}(1) == '.' || strcmp(folders{i}, 'host') || ...
       exist(fullfile(folder, 'CMakeLists.txt'), 'file')
      continue;
    end
    includes{end + 1} = ['-I' folder]; %#ok<AGROW>
    files = dir(fullfile(folder, '*.cpp'));
    names = sort({files.name});
    for j = 1:numel(names)
      shared{end + 1} = fullfile(folder, names{j}); %#ok<AGROW>
    end
  end
  own = cellfun(@(name) fullfile(root, 'src', name, [name '.cpp']), plugins, ...
                'UniformOutput', false);

  obj_dir = tempname();
  mkdir(obj_dir);
  in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  try
    if in_octave
      build_octave(out_dir, obj_dir, plugins, own, shared, includes);
    else
      build_matlab(out_dir, obj_dir, plugins, own, shared, includes);
    end
  catch err
    rmdir(obj_dir, 's');
    rethrow(err);
  end
  rmdir(obj_dir, 's');
  for i = 1:numel(plugins)
    copyfile(fullfile(root, 'src', plugins{i}, [plugins{i} '.m']), ...
             fullfile(out_dir, [plugins{i} '.m']));
  end
  addpath(out_dir);
  printf_line('build_quill: %d plug-ins in %s (added to the path)', numel(plugins), out_dir);
  if nargout > 0
    varargout{1} = out_dir;
  end
end

function build_octave(out_dir, obj_dir, plugins, own, shared, includes)
  % mkoctfile takes the compiler flags from the environment; the host's own ones are kept.
  flags = strtrim(mkoctfile('-p', 'CXXFLAGS'));
  if ~isempty(strfind(flags, '-ffast-math')) || ~isempty(strfind(flags, '-Ofast'))
    error('build_quill: Octave''s CXXFLAGS (%s) reassociate floating point', flags);
  end
  saved = getenv('CXXFLAGS');
  setenv('CXXFLAGS', [flags ' -std=c++17 -ffp-contract=off -fno-fast-math']);
  try
    % GCC gives the statics of inline functions and templates the binding STB_GNU_UNIQUE,
    % which keeps a plug-in loaded after clear (with the path stores it keeps); a compiler
    % without that binding (clang) does not know the option
    setenv('CXXFLAGS', [getenv('CXXFLAGS') no_gnu_unique(obj_dir)]);
    sources = [own, shared];
    objects = object_names(obj_dir, sources, '.o');
    tic;
    jobs = compile_octave(sources, objects, includes);
    printf_line('build_quill: %d files compiled, %d at a time, in %.1f s', numel(sources), ...
                jobs, toc);
    for i = 1:numel(plugins)
      target = fullfile(out_dir, [plugins{i} '.mex']);
      [out, status] = mkoctfile('--mex', '-o', target, objects{i}, objects{numel(own) + 1:end});
      if status ~= 0
        error('build_quill: linking %s failed:\n%s', plugins{i}, out);
      end
      printf_line('build_quill: %s', target);
    end
  catch err
    restore_cxxflags(saved);
    rethrow(err);
  end
  restore_cxxflags(saved);
end

function jobs = compile_octave(sources, objects, includes)
  % Runs the mkoctfile program itself, as many at a time as there are processors, where a
  % POSIX shell is there to start it; otherwise one file after the other.
  program = mkoctfile_program();
  if ispc() || isempty(program)
    jobs = 1;
    for i = 1:numel(sources)
      [out, status] = mkoctfile('--mex', '-c', includes{:}, sources{i}, '-o', objects{i});
      if status ~= 0
        error('build_quill: compiling %s failed:\n%s', sources{i}, out);
      end
    end
    return;
  end
  jobs = nproc();
  limit = str2double(getenv('QUILL_JOBS'));   % scripts/lib.sh's job count, when set
  if isfinite(limit) && limit >= 1
    jobs = floor(limit);
  end
  jobs = min(jobs, numel(sources));
  quoted = @(s) ['''' strrep(s, '''', '''\''''') ''''];
  running = zeros(1, 0);   % process ids
  index = zeros(1, 0);     % the source each one compiles
  next = 1;
  failed = 0;
  while next <= numel(sources) || ~isempty(running)
    while next <= numel(sources) && numel(running) < jobs && ~failed
      args = [{program, '--mex', '-c'}, includes, sources(next), {'-o', objects{next}}];
      command = sprintf('exec %s >%s 2>&1', strjoin(cellfun(quoted, args, ...
                        'UniformOutput', false), ' '), quoted([objects{next} '.log']));
      running(end + 1) = system(command, false, 'async'); %#ok<AGROW>
      index(end + 1) = next; %#ok<AGROW>
      next = next + 1;
    end
    if failed && isempty(running)
      break;
    end
    [pid, status] = waitpid(-1);
    if pid < 0
      error('build_quill: lost track of the compilers (waitpid: no child process)');
    end
    k = find(running == pid, 1);
    if isempty(k)
      continue;
    end
    if ~WIFEXITED(status) || WEXITSTATUS(status) ~= 0
      if ~failed
        failed = index(k);
      end
    end
    running(k) = [];
    index(k) = [];
  end
  if failed
    error('build_quill: compiling %s failed:\n%s', sources{failed}, ...
          fileread([objects{failed} '.log']));
  end
end

function flag = no_gnu_unique(obj_dir)
  % ' -fno-gnu-unique' when the compiler takes it, else ''
  probe = fullfile(obj_dir, 'probe_no_gnu_unique.cpp');
  fid = fopen(probe, 'w');
  fprintf(fid, 'int quill_probe() { return 0; }\n');
  fclose(fid);
  saved = getenv('CXXFLAGS');
  setenv('CXXFLAGS', [saved ' -fno-gnu-unique']);
  [~, status] = mkoctfile('-c', probe, '-o', [probe '.o']);
  setenv('CXXFLAGS', saved);
  delete(probe);
  if exist([probe '.o'], 'file')
    delete([probe '.o']);
  end
  flag = '';
  if status == 0
    flag = ' -fno-gnu-unique';
  end
end

function program = mkoctfile_program()
  % the mkoctfile program that Octave's own mkoctfile function runs
  bindir = __octave_config_info__('bindir');
  ext = __octave_config_info__('EXEEXT');
  program = '';
  for name = {sprintf('mkoctfile-%s%s', OCTAVE_VERSION, ext), ['mkoctfile' ext]}
    if exist(fullfile(bindir, name{1}), 'file')
      program = fullfile(bindir, name{1});
      return;
    end
  end
end

function restore_cxxflags(saved)
  if isempty(saved)
    unsetenv('CXXFLAGS');
  else
    setenv('CXXFLAGS', saved);
  end
end

function build_matlab(out_dir, obj_dir, plugins, own, shared, includes)
  % MATLAB's mex compiles one file after the other: the shared files once, then each
  % plug-in's own file as it is linked.
  flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math'};
  if isunix() && ~ismac()
    % MATLAB builds with GCC on Linux: no unique symbols, which would keep the plug-ins
    % loaded after clear mex (see build_octave)
    flags = {[flags{1} ' -fno-gnu-unique']};
  end
  ext = '.o';
  if ispc
    ext = '.obj';
    compiler = mex.getCompilerConfigurations('C++', 'Selected');
    if ~isempty(compiler) && ~isempty(strfind(compiler.ShortName, 'MSVC'))
      % /fp:precise without /fp:contract: no fused multiply-adds (Visual Studio 2022 and
      % later); the core uses MSVC's intrinsics where it needs CPU features and bit scans
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
    end
  end
  tic;
  mex(flags{:}, '-silent', '-c', '-outdir', obj_dir, includes{:}, shared{:});
  printf_line('build_quill: %d files compiled, 1 at a time, in %.1f s', numel(shared), toc);
  objects = object_names(obj_dir, shared, ext);
  for i = 1:numel(plugins)
    % libut gives utIsInterruptPending, through which Ctrl-C ends a long call
    mex(flags{:}, '-silent', '-outdir', out_dir, '-output', plugins{i}, includes{:}, own{i}, ...
        objects{:}, '-lut');
    printf_line('build_quill: %s', fullfile(out_dir, [plugins{i} '.' mexext()]));
  end
end

function objects = object_names(obj_dir, sources, ext)
  % one object per source, named as mex -c names it: after the file alone
  objects = cell(size(sources));
  for i = 1:numel(sources)
    [~, name] = fileparts(sources{i});
    objects{i} = fullfile(obj_dir, [name ext]);
  end
  if numel(unique(objects)) < numel(objects)
    error('build_quill: two source files share a name; their objects would collide');
  end
end

function printf_line(varargin)
  fprintf('%s\n', sprintf(varargin{:}));
end
