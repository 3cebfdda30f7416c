function report = quill_demo(image_file, payload, out_dir, text, h)
% QUILL_DEMO  Hide a text in a grayscale picture with +-1 embedding and HILL prices
% (quillset_ternary), read it back (quillget_ternary), and compare it with binary embedding
% of the same text at the same prices (quillset on the least significant bits) and with the
% expected distortion of the optimal sender of each kind.
%
%   QUILL_DEMO embeds a default sentence at 0.4 bits per pixel in a built-in synthetic
%   512 x 512 cover with h = 10 and writes cover.png, stego.png, changes.png, density.png
%   and changes.svg into the folder demo-out.
%   QUILL_DEMO(IMAGE_FILE) uses a picture that imread can read instead (converted to 8-bit
%   grayscale); '' keeps the built-in cover.
%   QUILL_DEMO(IMAGE_FILE, PAYLOAD) sets the payload in message bits per pixel: at most 1,
%   and at least what the two layers of the +-1 embedder need at this height (checked
%   before embedding; see below).
%   QUILL_DEMO(IMAGE_FILE, PAYLOAD, OUT_DIR, TEXT, H) also sets the output folder, the text
%   and the submatrix height H (default 10). Empty arguments keep their defaults.
%   REPORT = QUILL_DEMO(...) gives back the figures that are printed, as a struct.
%   Needs the plug-ins quillhill, quillset_ternary, quillget_ternary, quillset,
%   quillget, quillbound_ternary and quillbound_binary on the path. Ends with an error when
%   a check fails. The embedders need 2^H / 8 bytes of memory per pixel (128 at H = 10,
%   33.5 MB for 512 x 512).
%
%   Prices: quillhill, the HILL prices of the picture, the same for +1 and -1 except that
%   +1 is forbidden at 255 and -1 at 0.
%
%   Message: the text's UTF-8 bytes and a zero byte as terminator, repeated until
%   m = round(PAYLOAD * n) bits are filled (8 bits a byte, most significant bit first).
%
%   +-1 embedding: [y, distortion, layers] = quillset_ternary(x, message, plus, minus, H, 0)
%   changes pixels by +1 or -1; both layers visit the pixels in the order keyed by seed 0.
%   The message is read back from stego.png as written to disk.
%
%   Binary embedding, for comparison: the least significant bits of the pixels, in a
%   scattered order keyed by the demo (a random permutation from a fixed generator state),
%   at the price of the change that flips each bit (+1 for even pixels, -1 for odd ones),
%   embedded with quillset and read back with quillget.
%
%   Floor: each binary code (the binary embedding, and each of the two layers of the +-1
%   embedding) needs at least n / 2^(H-2) message bits, that is 1/2^(H-2) bits per pixel.
%   The +-1 embedder gives each layer about half of the message, so the demo predicts the
%   split (from the optimal change probabilities) and refuses a payload that leaves a layer
%   below the floor, before embedding.
%
%   Expected distortion of the optimal sender (quillbound_ternary, quillbound_binary): the
%   least expected distortion of any embedding of m bits at these prices. It is an expected
%   value: a real embedding comes close to it from above, and a single run may fall below.
%
%   Flat pixels are those whose 3 x 3 neighbourhood (edges repeated) holds one value; a
%   change there is the easiest to see. When more than a tenth of the +-1 changes fall on
%   flat pixels the demo prints a warning.
%
%   Change maps: changes.png is the cover at half contrast with every +1 change in red and
%   every -1 change in blue; density.png the number of changes in each 8 x 8 block as a heat
%   map (viridis, 0 to the largest count); changes.svg shows both side by side with a title
%   and a colour bar (open it in a web browser).

  if nargin < 1
    image_file = '';
  end
  if nargin < 2 || isempty(payload)
    payload = 0.4;
  end
  if nargin < 3 || isempty(out_dir)
    out_dir = 'demo-out';
  end
  if nargin < 4 || isempty(text)
    text = ['Quill hid this sentence in the busiest pixels of the picture, ' ...
            'changing each by at most one.'];
  end
  if nargin < 5 || isempty(h)
    h = 10;
  end
  if ischar(payload)
    payload = str2double(payload);
  end
  if ischar(h)
    h = str2double(h);
  end
  if ~isscalar(payload) || ~(payload > 0 && payload <= 1)
    error('demo:usage', 'demo: the payload must be a number above 0 and at most 1 (bits per pixel)');
  end
  if ~isscalar(h) || ~(h >= 2 && h <= 20) || h ~= round(h)
    error('demo:usage', 'demo: the height must be an integer from 2 to 20');
  end
  seed = 0;      % the key of quillset_ternary's order
  binary_key = 1; % the key of the binary embedding's order

  if isempty(image_file)
    x = synthetic_cover();
    source = 'built-in synthetic cover (deterministic, 512 x 512)';
  else
    x = read_grayscale(image_file);
    source = image_file;
  end
  [rows, cols] = size(x);
  n = rows * cols;
  [plus, minus] = quillhill(x);
  flat = flat_pixels(x);

  m = round(payload * n);
  text_bytes = unicode2native(text, 'UTF-8');
  text_bytes = text_bytes(:);
  if any(text_bytes == 0)
    error('demo:usage', 'demo: the text must not contain a zero byte');
  end
  copy_bits = 8 * (numel(text_bytes) + 1);
  if copy_bits > m
    error('demo:usage', 'demo: the text needs %d bits with its terminator, the payload gives %d', ...
          copy_bits, m);
  end

  % The floor, before embedding: each binary code needs ceil(n / bits) <= 2^(h-2).
  floor_bits = ceil(n / 2 ^ (h - 2));
  predicted = predicted_layers(x, plus, minus, m);
  if m < floor_bits || any(predicted > 0 & predicted < floor_bits)
    error('demo:usage', ['demo: a payload of %.4g bits per pixel is too small for h = %d. Each binary ' ...
           'code needs at least 1/2^(h-2) = 1/%d = %.6f bits per pixel (%d of the %d ' ...
           'pixels here). The +-1 embedder splits the %d message bits into two such codes ' ...
           '(here about %d + %d bits), so it needs about twice that payload. Choose a ' ...
           'higher payload or a higher --height.'], payload, h, 2 ^ (h - 2), ...
          1 / 2 ^ (h - 2), floor_bits, n, m, predicted(1), predicted(2));
  end

  copy = bytes_to_bits([text_bytes; uint8(0)]);
  message = repmat(copy, ceil(m / copy_bits), 1);
  message = message(1:m);

  % +-1 embedding
  tic;
  [y, distortion, layers] = quillset_ternary(x, message, plus, minus, h, seed);
  ternary_ms = 1000 * toc;
  d = double(y) - double(x);
  up = d > 0;
  down = d < 0;
  changes = nnz(d);
  if any(abs(d(:)) > 1) || any(isinf(plus(up))) || any(isinf(minus(down)))
    error('demo: quillset_ternary made a change that is not allowed');
  end
  spent = sum_in_order(plus, minus, d);
  if spent ~= distortion
    error('demo: quillset_ternary reports distortion %.17g, its changes cost %.17g', ...
          distortion, spent);
  end

  % binary embedding of the same message, LSBs in a keyed scattered order
  order = keyed_order(n, binary_key);
  odd = mod(double(x(:)), 2) == 1;
  flip_price = plus(:);
  flip_price(odd) = minus(odd);
  cover_bits = uint8(odd(order));
  tic;
  [cost, stego_bits] = quillset(cover_bits, message, flip_price(order), h);
  binary_ms = 1000 * toc;
  flipped = false(n, 1);
  flipped(order) = stego_bits ~= cover_bits;
  binary_changes = nnz(flipped);
  binary_distortion = sum(flip_price(flipped));
  changed_prices = single(flip_price(order(stego_bits ~= cover_bits)));
  counted = single(0);
  for k = 1:numel(changed_prices)
    counted = counted + changed_prices(k);
  end
  if double(counted) ~= cost
    error('demo: quillset reports cost %.9g, the flipped bits cost %.9g', cost, double(counted));
  end
  if ~isequal(quillget(stego_bits, m, h), message)
    error('demo: quillget does not give back the message of the binary embedding');
  end

  % files, and the message read back from stego.png
  if ~exist(out_dir, 'dir')
    mkdir(out_dir);
  end
  cover_file = fullfile(out_dir, 'cover.png');
  stego_file = fullfile(out_dir, 'stego.png');
  changes_file = fullfile(out_dir, 'changes.png');
  density_file = fullfile(out_dir, 'density.png');
  svg_file = fullfile(out_dir, 'changes.svg');
  imwrite(x, cover_file);
  imwrite(y, stego_file);
  imwrite(change_map(x, up, down), changes_file);
  [density, most] = block_density(up | down);
  imwrite(density, density_file);
  y_read = imread(stego_file);
  if ~isequal(y_read, y)
    error('demo: %s does not read back as the stego picture', stego_file);
  end
  tic;
  extracted = quillget_ternary(y_read, layers, h, seed);
  extract_ms = 1000 * toc;
  if ~isequal(extracted, message)
    error('demo: quillget_ternary gives back %d wrong message bits', nnz(extracted ~= message));
  end
  found = bits_to_text(extracted);
  if ~strcmp(found, native2unicode(text_bytes', 'UTF-8'))
    error('demo: the text read back differs from the text embedded');
  end
  write_svg(svg_file, changes_file, density_file, rows, cols, most, changes, ...
            nnz((up | down) & flat), m / n, h);

  ternary_bound = quillbound_ternary(plus, minus, m);
  binary_bound = quillbound_binary(flip_price, m);
  on_flat = nnz((up | down) & flat);

  fprintf('quill demo: %s\n', source);
  fprintf('  cover      %d x %d pixels, n = %d, %d of them flat (3 x 3 neighbourhood of one value)\n', ...
          rows, cols, n, nnz(flat));
  fprintf('  prices     HILL (quillhill): %.4g to %.4g; +1 forbidden at 255, -1 at 0\n', ...
          min(plus(isfinite(plus))), max(plus(isfinite(plus))));
  fprintf('  payload    m = %d bits = %.4f bits per pixel (%d-byte text + terminator, %.1f copies)\n', ...
          m, m / n, numel(text_bytes), m / copy_bits);
  fprintf('  floor      h = %d: at least 1/2^(h-2) = %.6f bits per pixel in each binary code; layers %d + %d bits\n', ...
          h, 1 / 2 ^ (h - 2), layers(1), layers(2));
  fprintf('  extract    quillget_ternary from stego.png: %.1f ms, all %d bits as embedded\n', ...
          extract_ms, m);
  fprintf('  text       "%s"\n', found);
  fprintf('  changes    +-1: %d up, %d down, %d on flat pixels; binary: %d\n', nnz(up), ...
          nnz(down), on_flat, binary_changes);
  fprintf('  %-24s %11s %10s %7s %8s %12s %11s\n', '', 'distortion', 'optimal*', 'ratio', ...
          'changes', 'bits/change', 'time');
  fprintf('  %-24s %11s %10s %7.4f %8d %12.4f %8.1f ms\n', 'binary (quillset)', ...
          figure_text(binary_distortion), figure_text(binary_bound), ...
          binary_distortion / binary_bound, binary_changes, m / binary_changes, binary_ms);
  fprintf('  %-24s %11s %10s %7.4f %8d %12.4f %8.1f ms\n', '+-1 (quillset_ternary)', ...
          figure_text(distortion), figure_text(ternary_bound), distortion / ternary_bound, ...
          changes, m / changes, ternary_ms);
  fprintf('  * expected distortion of the optimal sender of m bits at these prices (a single run can fall below it)\n');
  fprintf('  +-1 / binary distortion: %.4f\n', distortion / binary_distortion);
  fprintf('  files      %s %s %s %s %s\n', cover_file, stego_file, changes_file, density_file, ...
          svg_file);
  if on_flat > changes / 10
    fprintf(['  warning    %d of the %d changes (%.1f %%) fall on flat pixels, where a change ' ...
             'is easiest to see: this picture has too little texture for %.4f bits per pixel\n'], ...
            on_flat, changes, 100 * on_flat / changes, m / n);
  end

  if nargout > 0
    report = struct('rows', rows, 'cols', cols, 'n', n, 'm', m, 'h', h, 'layers', layers, ...
                    'changes', changes, 'distortion', distortion, ...
                    'ternary_bound', ternary_bound, 'ternary_ms', ternary_ms, ...
                    'binary_changes', binary_changes, 'binary_distortion', binary_distortion, ...
                    'binary_bound', binary_bound, 'binary_ms', binary_ms, ...
                    'on_flat', on_flat, 'extract_ms', extract_ms, 'text', found);
  end
end

function t = figure_text(v)
% A distortion in the table: 4 decimals, or 4 significant digits in exponent form when the
% changes had to go to flat pixels, whose HILL prices reach 1e10.
  if abs(v) < 1e5
    t = sprintf('%.4f', v);
  else
    t = sprintf('%.4e', v);
  end
end

function x = synthetic_cover()
% The built-in cover, a closed-form 512 x 512 picture: a smooth background with a flat
% disc and a flat square in the upper right, pseudo-random grain on the left half with a
% flat triangle in it, and a woven pattern with light grain in the lower right.
  [c, r] = meshgrid(0:511, 0:511);
  x = 70 + 80 * c / 511 + 40 * r / 511 + 12 * sin(2 * pi * r / 256) .* cos(2 * pi * c / 320);

  % grain: an integer hash of the pixel index, in [-1, 1]; every product stays below
  % 2^53, so the values are exact
  k = r * 512 + c;
  g = mod(k .* k * 389 + k * 40503 + 12345, 65521);
  g = mod(g * 7919 + k, 65521) / 65520 * 2 - 1;

  left = c < 256;
  x(left) = x(left) + 45 * g(left) + 15 * sin(2 * pi * r(left) / 23);
  weave = c >= 256 & r >= 256;
  x(weave) = x(weave) + 30 * sin(2 * pi * c(weave) / 7) .* sin(2 * pi * r(weave) / 11) + ...
             8 * g(weave);

  x((r - 120) .^ 2 + (c - 400) .^ 2 <= 70 ^ 2) = 225;
  x(r >= 150 & r < 230 & c >= 270 & c < 350) = 30;
  x(r >= 300 & r < 460 & c >= 40 & c < 200 & (c - 40) <= (r - 300)) = 160;

  x = uint8(min(max(round(x), 0), 255));
end

function x = read_grayscale(file)
% Reads a picture as 8-bit grayscale (ITU-R BT.601 luma for colour pictures). The image
% library's warnings about a picture's metadata (colour profiles and the like) are not
% shown: the pixels are what the demo uses.
  state = warning('off', 'all');
  try
    [a, map] = imread(file);
  catch err
    warning(state);
    error('demo:usage', 'demo: cannot read %s: %s', file, err.message);
  end
  warning(state);
  if ~isempty(map)
    a = ind2rgb(a, map);
  end
  if islogical(a)
    a = 255 * double(a);
  elseif isa(a, 'uint8')
    a = double(a);
  elseif isa(a, 'uint16')
    a = double(a) / 257;
  else
    a = 255 * double(a);
  end
  if size(a, 3) >= 3
    a = 0.299 * a(:, :, 1) + 0.587 * a(:, :, 2) + 0.114 * a(:, :, 3);
  else
    a = a(:, :, 1);
  end
  x = uint8(min(max(round(a), 0), 255));
end

function flat = flat_pixels(x)
% Pixels whose 3 x 3 neighbourhood, edges repeated, holds a single value.
  v = double(x);
  v = v([1, 1:end, end], [1, 1:end, end]);
  [rows, cols] = size(x);
  lo = inf(rows, cols);
  hi = -inf(rows, cols);
  for dr = 0:2
    for dc = 0:2
      s = v(1 + dr:rows + dr, 1 + dc:cols + dc);
      lo = min(lo, s);
      hi = max(hi, s);
    end
  end
  flat = lo == hi;
end

function layers = predicted_layers(x, plus, minus, m)
% The split of m bits into the two layers of the +-1 embedder: lambda with payload m
% (bisection on log2 lambda), then layer 1 = round(sum of h2(probability of the change that
% flips bit plane 1)). The embedder computes the same from the same formulas.
  if m == 0
    layers = [0, 0];
    return;
  end
  odd = mod(double(x(:)), 2) == 1;
  flip = minus(:);
  flip(odd) = plus(odd);
  side = plus(:);
  side(odd) = minus(odd);
  lo = -60;
  hi = 60;
  for i = 1:45
    mid = (lo + hi) / 2;
    if layer_payloads(2 ^ mid, flip, side) > m
      lo = mid;
    else
      hi = mid;
    end
  end
  [~, bits1] = layer_payloads(2 ^ ((lo + hi) / 2), flip, side);
  m1 = min(max(round(bits1), 0), m);
  layers = [m1, m - m1];
end

function [bits, bits1] = layer_payloads(lambda, flip, side)
% The payload of the three-valued choice, -sum(pi log pi) = log Z + lambda E[price], and
% that of the flip change alone (layer 1), in bits; a forbidden change has weight 0.
  wf = exp(-lambda * flip);
  ws = exp(-lambda * side);
  rf = flip;
  rf(wf == 0) = 0;
  rs = side;
  rs(ws == 0) = 0;
  z = 1 + wf + ws;
  lz = log(z);
  bits = sum(lz + lambda * (wf .* rf + ws .* rs) ./ z) / log(2);
  if nargout > 1
    pf = wf ./ z;
    bits1 = sum(pf .* (lz + lambda * rf) + (1 - pf) .* (lz - log1p(ws))) / log(2);
  end
end

function total = sum_in_order(plus, minus, d)
% The prices of the changes made, added in element order in double precision.
  total = 0;
  for k = find(d(:) ~= 0)'
    if d(k) > 0
      total = total + plus(k);
    else
      total = total + minus(k);
    end
  end
end

function order = keyed_order(n, key)
% A random permutation of 1..n from the generator state given by key; the generator's
% state is restored afterwards.
  saved = rand('state');
  rand('state', key);
  order = randperm(n)';
  rand('state', saved);
end

function rgb = change_map(x, up, down)
% The cover dimmed to half its contrast, +1 changes in pure red, -1 changes in pure blue.
  dim = uint8(64 + round(double(x) / 2));
  red = dim;
  green = dim;
  blue = dim;
  red(up) = 255;
  green(up | down) = 0;
  blue(up) = 0;
  red(down) = 0;
  blue(down) = 255;
  rgb = cat(3, red, green, blue);
end

function [rgb, most] = block_density(changed)
% Changes per 8 x 8 block (the last blocks may be cut by the picture's edge), as a viridis
% heat map from 0 to the largest count, each block painted over its 8 x 8 pixels.
  [rows, cols] = size(changed);
  [r, c] = find(changed);
  counts = accumarray([floor((r - 1) / 8) + 1, floor((c - 1) / 8) + 1], 1, ...
                      [ceil(rows / 8), ceil(cols / 8)]);
  most = max(counts(:));
  colours = viridis(256);
  index = 1 + round(255 * counts / max(most, 1));
  index = kron(index, ones(8));
  index = index(1:rows, 1:cols);
  rgb = uint8(round(255 * reshape(colours(index, :), rows, cols, 3)));
end

function write_svg(file, changes_file, density_file, rows, cols, most, changes, on_flat, ...
                   payload, h)
% Both maps side by side, each scaled to at most 480 pixels a side, with a title and a
% colour bar; the pictures are embedded, so the file stands alone.
  scale = min(1, 480 / max(rows, cols));
  w = round(cols * scale);
  t = round(rows * scale);
  gap = 30;
  left = 20;
  top = 84;
  bar_x = left + 2 * w + 2 * gap;
  width = bar_x + 90;
  height = top + t + 60;
  colours = viridis(256);
  bar = uint8(round(255 * repmat(reshape(colours(end:-1:1, :), 256, 1, 3), 1, 20)));
  fid = fopen(file, 'w');
  fprintf(fid, '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="%d" height="%d" font-family="sans-serif">\n', ...
          width, height);
  fprintf(fid, '<rect width="100%%" height="100%%" fill="white"/>\n');
  fprintf(fid, '<text x="%d" y="28" font-size="18">quill demo: where quillset_ternary changed the picture</text>\n', ...
          left);
  fprintf(fid, ['<text x="%d" y="50" font-size="13">%d changes at %.4f bits per pixel, h = %d; ' ...
                '%d of them on flat pixels</text>\n'], left, changes, payload, h, on_flat);
  fprintf(fid, '<text x="%d" y="%d" font-size="13">every change: red +1, blue -1</text>\n', ...
          left, top - 6);
  fprintf(fid, '<text x="%d" y="%d" font-size="13">changes per 8 x 8 block</text>\n', ...
          left + w + gap, top - 6);
  image_tag(fid, left, top, w, t, file_base64(changes_file));
  image_tag(fid, left + w + gap, top, w, t, file_base64(density_file));
  bar_file = [tempname() '.png'];
  imwrite(bar, bar_file);
  image_tag(fid, bar_x, top, 20, t, file_base64(bar_file));
  delete(bar_file);
  % whole counts as ticks, at their place on the bar
  for value = unique(round(most * (0:4) / 4))
    fprintf(fid, '<text x="%d" y="%d" font-size="12">%d</text>\n', bar_x + 26, ...
            round(top + t * (1 - value / max(most, 1)) + 4), value);
  end
  fprintf(fid, '<text x="%d" y="%d" font-size="12">changes per block (of 64 pixels)</text>\n', ...
          left + w + gap, top + t + 22);
  fprintf(fid, '</svg>\n');
  fclose(fid);
end

function image_tag(fid, x, y, w, h, data)
  fprintf(fid, ['<image x="%d" y="%d" width="%d" height="%d" preserveAspectRatio="none" ' ...
                'style="image-rendering:pixelated" xlink:href="data:image/png;base64,%s"/>\n'], ...
          x, y, w, h, data);
end

function text = file_base64(file)
  fid = fopen(file, 'r');
  bytes = fread(fid, Inf, 'uint8=>uint8');
  fclose(fid);
  text = matlab.net.base64encode(bytes');
end

function bits = bytes_to_bits(bytes)
  b = double(bytes(:));
  bits = uint8(mod(floor(b ./ 2 .^ (7:-1:0)), 2))';
  bits = bits(:);
end

function text = bits_to_text(bits)
% The bytes up to the first zero byte, as UTF-8 text.
  count = floor(numel(bits) / 8);
  b = reshape(double(bits(1:8 * count)), 8, count);
  bytes = uint8(2 .^ (7:-1:0) * b);
  stop = find(bytes == 0, 1);
  if isempty(stop)
    error('demo: no terminator in the message read back');
  end
  text = native2unicode(bytes(1:stop - 1), 'UTF-8');
end
