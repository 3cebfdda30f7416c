function varargout = build_quill(out_dir)
% BUILD_QUILL  Build the quillget and quillset plug-ins with this host's own mex.
%
%   BUILD_QUILL builds both plug-ins into the folder build/mex of the repository, copies
%   their help files (quillget.m, quillset.m) beside them and adds that folder to the
%   path. BUILD_QUILL(OUT_DIR) builds into OUT_DIR instead. Returns the folder.
%
%   Works in GNU Octave (mex, that is mkoctfile --mex, giving quillget.mex and
%   quillset.mex; needs Octave's development files, e.g. Debian's octave-dev) and in
%   MATLAB (mex with a configured C++17 compiler, giving .mexa64, .mexmaci64, .mexw64 ...).
%   No CMake is needed. Use savepath afterwards to keep the folder on the path.
%
%   The C++ sources are compiled as C++17 without contraction of floating-point
%   operations into fused multiply-adds: the embedder's single-precision sums are part of
%   the stego format and must come out the same on every build.

  root = fileparts(mfilename('fullpath'));
  if nargin < 1 || isempty(out_dir)
    out_dir = fullfile(root, 'build', 'mex');
  end
  if ~exist(out_dir, 'dir')
    mkdir(out_dir);
  end

  % the core: every source of the matrix, extractor and embedder folders (new kernel files
  % appear in src/embed, so they are found rather than listed)
  core = {};
  folders = {'matrix', 'extract', 'embed', 'ternary'};
  for i = 1:numel(folders)
    files = dir(fullfile(root, 'src', folders{i}, '*.cpp'));
    names = sort({files.name});
    for j = 1:numel(names)
      core{end + 1} = fullfile(root, 'src', folders{i}, names{j}); %#ok<AGROW>
    end
  end
  includes = {['-I' fullfile(root, 'include')], ['-I' fullfile(root, 'src', 'embed')], ...
              ['-I' fullfile(root, 'src', 'host')]};

  in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  plugins = {'quillget', 'quillset', 'quillset_ternary', 'quillget_ternary', ...
             'quillsim_ternary', 'quillbound_ternary', 'quillbound_binary', 'quillhill'};
  for i = 1:numel(plugins)
    name = plugins{i};
    sources = [{fullfile(root, 'src', name, [name '.cpp']), ...
                fullfile(root, 'src', 'host', 'host.cpp')}, core];
    printf_line('build_quill: building %s', name);
    if in_octave
      build_octave(fullfile(out_dir, [name '.mex']), includes, sources);
    else
      build_matlab(out_dir, name, includes, sources);
    end
    copyfile(fullfile(root, 'src', name, [name '.m']), fullfile(out_dir, [name '.m']));
  end
  addpath(out_dir);
  printf_line('build_quill: quillget and quillset are in %s (added to the path)', out_dir);
  if nargout > 0
    varargout{1} = out_dir;
  end
end

function build_octave(target, includes, sources)
  % mkoctfile takes the compiler flags from the environment; the host's own ones are kept.
  flags = strtrim(mkoctfile('-p', 'CXXFLAGS'));
  if ~isempty(strfind(flags, '-ffast-math')) || ~isempty(strfind(flags, '-Ofast'))
    error('build_quill: Octave''s CXXFLAGS (%s) reassociate floating point', flags);
  end
  flags = [flags ' -std=c++17 -ffp-contract=off -fno-fast-math'];
  printf_line('build_quill: CXXFLAGS=%s', flags);
  saved = getenv('CXXFLAGS');
  setenv('CXXFLAGS', flags);
  try
    mex('-o', target, includes{:}, sources{:});
  catch err
    restore_cxxflags(saved);
    rethrow(err);
  end
  restore_cxxflags(saved);
end

function restore_cxxflags(saved)
  if isempty(saved)
    unsetenv('CXXFLAGS');
  else
    setenv('CXXFLAGS', saved);
  end
end

function build_matlab(out_dir, name, includes, sources)
  flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math'};
  if ispc
    compiler = mex.getCompilerConfigurations('C++', 'Selected');
    if ~isempty(compiler) && ~isempty(strfind(compiler.ShortName, 'MSVC'))
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
    end
  end
  mex(flags{:}, '-outdir', out_dir, '-output', name, includes{:}, sources{:});
end

function printf_line(varargin)
  fprintf('%s\n', sprintf(varargin{:}));
end
